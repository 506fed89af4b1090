/*
 * Forwards POSIX signals to a Qt signal. The handler only writes the signal number as one byte
 * into a process-wide pipe. A socket notifier on the pipe's read end then drains those bytes on
 * the main thread and emits received once for each byte.
 */
#include "app/core/UnixSignalWatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tessvane {

namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int number) {
    // write can change errno, so it is restored for the interrupted code.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

UnixSignalWatcher::UnixSignalWatcher(std::initializer_list<int> signals, QObject* parent) : QObject(parent) {
    // Both ends are non-blocking, so the drain loop stops once the pipe is empty. If the pipe
    // cannot be made, no notifier or handler is installed and received never fires.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1) Q_EMIT received(byte);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : signals) sigaction(number, &action, nullptr);
}

UnixSignalWatcher::~UnixSignalWatcher() {
    m_notifier.reset();
    if (g_pipe[0] >= 0) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}

}  // namespace tessvane
