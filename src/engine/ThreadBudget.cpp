/*
 * Keeps one process-wide threads-per-encode count in an atomic, so it can be set and read from
 * different threads without a lock.
 */
#include "engine/ThreadBudget.h"

#include "common/System.h"

#include <algorithm>
#include <atomic>

namespace tessvane::ThreadBudget {
namespace {

std::atomic<int> g_threadsPerEncode{0};  // 0: not set, use every core

}  // namespace

// Values below 1 are stored as 1 (0 or -3 both give 1), so 0 means unset only until the first
// call.
void setThreadsPerEncode(int threads) { g_threadsPerEncode.store(std::max(1, threads)); }

int threadsPerEncode() {
    const int set = g_threadsPerEncode.load();
    // With nothing set, the core count is asked for again on each call.
    return set > 0 ? set : activeProcessorCount();
}

}  // namespace tessvane::ThreadBudget
