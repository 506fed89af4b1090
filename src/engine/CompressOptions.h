#pragma once

#include "engine/CallOptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>

namespace tessvane {

class MemoryBudget;
struct ImageCompressionResult;

// What one caller asks of a single compression beyond the image and the
// output: a batch may give up, share memory between files in flight, and
// must be sure that no output appears once it has given up.
// The call's threads, stop token and progress come from CallOptions; a
// stopped compression writes nothing and comes back as a cancelled result.
struct CompressOptions : CallOptions {
    // When set, the compression first waits until its estimated peak memory
    // fits beside the compressions already admitted, and fails with the
    // out-of-memory text when it never can.
    MemoryBudget* memoryBudget = nullptr;

    // For a caller that shares its capacity with other work of its own (the
    // app's hot folders and its workspace): called instead of the budget
    // with the same estimate (0 when the header cannot be read), it waits
    // for a share and returns a handle held until the call returns. An empty
    // handle means the wait was given up: the call comes back cancelled.
    std::function<std::shared_ptr<void>(std::uint64_t peakBytes)> admission;

    // When set, the final write runs under a shared lock of this mutex after
    // one more look at stopToken, and `committed` receives the written
    // output's result before the lock is let go. A batch that stops requests
    // the stop, then takes the mutex exclusively: from then on none of its
    // outputs can appear, and every one that did has been handed over.
    std::shared_mutex* writeGate = nullptr;
    std::function<void(const ImageCompressionResult&)> committed;
};

}  // namespace tessvane
