#pragma once

// The main thread's event loop under load, for the app's benchmark drivers.

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <time.h>

#include <algorithm>

namespace tessvane::bench {

inline double threadCPUMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The event loop's longest stall, two ways: a timer asked to fire every
// millisecond arrives late by as much as the loop could not run (our own
// work on the main thread, and the time the system gave the cores to the
// encoders instead), and the longest stretch of the main thread's own work
// between two waits of the loop, in processor time.
class StallMeter {
public:
    StallMeter() {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { m_awakeCPU = threadCPUMs(); });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (m_awakeCPU >= 0) m_longestWorkMs = std::max(m_longestWorkMs, threadCPUMs() - m_awakeCPU);
            m_awakeCPU = -1;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0) m_longestNs = std::max(m_longestNs, now - m_last);
            m_last = now;
        });
    }
    void start() {
        m_clock.start();
        m_last = -1;
        m_longestNs = 0;
        m_longestWorkMs = 0;
        m_timer.start();
    }
    double longestMs() const { return static_cast<double>(m_longestNs) / 1e6; }
    double longestWorkMs() const { return m_longestWorkMs; }

private:
    double m_awakeCPU = -1;
    double m_longestWorkMs = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longestNs = 0;
};


}  // namespace tessvane::bench
