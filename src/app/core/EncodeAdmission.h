#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace tessvane {

// A share of the app's encoding capacity for work on a thread of its own
// (the hot folders): one of the encodes that may run at once and the memory
// the engine's estimate asks for, taken in one queue with the workspace's
// own encodes, so that neither side starves the other and together they stay
// within the cores and the memory budget. The call blocks its thread (never
// the main thread) until the share is granted, and returns nothing when
// `stop` is requested first: the wait then leaves the queue at once, so that
// what waits behind it moves up instead of waiting out a share nobody takes.
// The share goes back when the last copy of the handle is dropped, on any
// thread.
using EncodeShare = std::shared_ptr<void>;
using EncodeAdmission = std::function<EncodeShare(std::uint64_t peakBytes, std::stop_token stop)>;

}  // namespace tessvane
