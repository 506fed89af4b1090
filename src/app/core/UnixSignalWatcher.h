#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <initializer_list>
#include <memory>

namespace tessvane {

// Turns SIGTERM, SIGINT and the like into a Qt signal on the main thread, by
// way of a pipe written from the handler: nothing else is safe to do inside
// a signal handler. One instance per process.
class UnixSignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit UnixSignalWatcher(std::initializer_list<int> signals, QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

Q_SIGNALS:
    void received(int signal);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace tessvane
