#include "app/core/MainThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessvane {

namespace {

// A nice value is per thread on Linux and inherited by the threads a thread
// starts. Five steps give the main thread about three times a worker's share
// when they compete for a core.
constexpr int kWorkerNiceness = 5;

}  // namespace

void runBelowMainThread() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    const int current = getpriority(PRIO_PROCESS, thread);
    if (current < kWorkerNiceness) setpriority(PRIO_PROCESS, thread, kWorkerNiceness);
}

}  // namespace tessvane
