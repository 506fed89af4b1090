#pragma once

#include "engine/CallOptions.h"

#include <atomic>
#include <exception>
#include <mutex>

namespace tessvane {

// The caller's options as seen from a callback a codec library runs inside
// its own frames (a progress monitor, a row callback, a parallel runner).
// Nothing may be thrown across those frames, and libjpeg/libpng leave them
// by longjmp: the callback only notes that the call must end and makes the
// library fail through its own error path; once the library has returned,
// raiseIfEnded() throws what was noted instead of a decoding failure.
// Callbacks may come from a codec's own threads.
class CodecHook {
public:
    // Without options (previews, inspection) the hook never ends a call.
    explicit CodecHook(const CallOptions* options) : m_options(options) {}
    CodecHook(const CodecHook&) = delete;
    CodecHook& operator=(const CodecHook&) = delete;

    // False once the call must end: a stop was requested, or the progress
    // callback threw. Reports the fraction first, at most about a hundred
    // times per call so that a per-row callback does not flood the caller.
    bool proceed(double fraction) noexcept {
        if (!proceed()) return false;
        if (m_options == nullptr || !m_options->progress) return true;
        const double last = m_lastReported.load(std::memory_order_relaxed);
        if (fraction < 1.0 && fraction - last < kReportStep) return true;
        m_lastReported.store(fraction, std::memory_order_relaxed);
        try {
            m_options->reportProgress(fraction);
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            if (!m_error) m_error = std::current_exception();
            m_ended.store(true);
            return false;
        }
        return proceed();  // the callback itself may have asked for the stop
    }

    // The same check without a progress report.
    bool proceed() noexcept {
        if (m_ended.load()) return false;
        if (m_options != nullptr && m_options->stopRequested()) m_ended.store(true);
        return !m_ended.load();
    }

    bool ended() const noexcept { return m_ended.load(); }

    // After the library returned: throws the progress callback's exception,
    // or CancellationError after a stop; nothing when the call goes on.
    void raiseIfEnded() const {
        if (!m_ended.load()) return;
        {
            const std::lock_guard lock(m_mutex);
            if (m_error) std::rethrow_exception(m_error);
        }
        throw CancellationError();
    }

private:
    static constexpr double kReportStep = 0.01;

    const CallOptions* m_options;
    std::atomic<bool> m_ended{false};
    std::atomic<double> m_lastReported{-1.0};
    mutable std::mutex m_mutex;
    std::exception_ptr m_error;
};

}  // namespace tessvane
