#include "cli/InterruptWatcher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace tessvane::cli {
namespace {

// One per process: signals are a process-wide resource.
std::stop_source g_interrupt;
std::atomic<int> g_firstSignal{0};

sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

InterruptWatcher::InterruptWatcher() {
    const sigset_t set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Detached: it waits in sigwait for the life of the process, and the
    // process ends with the run.
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            int expected = 0;
            if (!g_firstSignal.compare_exchange_strong(expected, signal)) {
                // The user insists: no report, no waiting.
                ::_exit(128 + signal);
            }
            g_interrupt.request_stop();
        }
    }).detach();
}

InterruptWatcher::~InterruptWatcher() = default;

std::stop_token InterruptWatcher::token() const {
    return g_interrupt.get_token();
}

int InterruptWatcher::exitStatus() const {
    const int signal = g_firstSignal.load();
    return signal == 0 ? 0 : 128 + signal;
}

}  // namespace tessvane::cli
