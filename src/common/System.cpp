#include "common/System.h"

#include <sched.h>
#include <unistd.h>

namespace tessvane {

int activeProcessorCount() {
    // The affinity mask is what the scheduler will really give us (taskset,
    // cgroup cpusets); the online count is the fallback.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace tessvane
