#pragma once

#include <stop_token>

namespace tessvane::cli {

// Turns SIGINT and SIGTERM into a stop request instead of an abrupt end, so
// that a run can still report what it finished. A second signal ends the
// process at once with 128 + its number.
//
// Construct it before any other thread starts: the signals are blocked in
// the constructing thread and so in every thread created after it, and one
// thread of its own waits for them.
class InterruptWatcher {
public:
    InterruptWatcher();
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    std::stop_token token() const;
    // 128 + the number of the first signal received (130 for SIGINT), or 0.
    int exitStatus() const;
};

}  // namespace tessvane::cli
