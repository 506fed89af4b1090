#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <stop_token>

namespace tessvane {

// Thrown by an engine call whose stop token was triggered. Callers that stop
// work on purpose tell it apart from a failure; the pipeline turns it into a
// cancelled result.
struct CancellationError : std::exception {
    const char* what() const noexcept override { return "operation cancelled"; }
};

// What every entry point of the engine receives from its caller, so that
// many callers can share one process: how many threads the call may use
// (a codec's own threads times the calls in flight must not exceed the
// cores), when to give up, and whom to tell how far it has come.
struct CallOptions {
    // Threads this call may keep busy, itself included; at least 1.
    int threads = 1;
    // Checked between stages and, where a library offers a hook, inside it.
    std::stop_token stopToken;
    // Fraction of the call done, 0 to 1, from the calling thread or a codec's
    // own; never called after the call has returned.
    std::function<void(double)> progress;

    int threadCount() const { return std::max(threads, 1); }
    bool stopRequested() const { return stopToken.stop_requested(); }
    void throwIfStopped() const {
        if (stopToken.stop_requested()) throw CancellationError();
    }
    void reportProgress(double fraction) const {
        if (progress) progress(std::clamp(fraction, 0.0, 1.0));
    }
    // The same options for a step that covers [begin, end] of this call's
    // progress.
    CallOptions step(double begin, double end) const {
        CallOptions inner = *this;
        if (progress) {
            inner.progress = [outer = progress, begin, end](double fraction) {
                outer(begin + (end - begin) * fraction);
            };
        }
        return inner;
    }
};

}  // namespace tessvane
