/*
 * Pairs libjxl's encoder and thread-parallel runner with their destroy calls; the runner is an
 * untyped pointer in libjxl's API, hence a unique_ptr over void.
 */
#pragma once

#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <memory>

// One owner per libjxl encoder-side handle.
namespace tessvane::jxl {

struct EncoderDeleter {
    void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};
struct ThreadRunnerDeleter {
    void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

using EncoderPtr = std::unique_ptr<JxlEncoder, EncoderDeleter>;
using ThreadRunnerPtr = std::unique_ptr<void, ThreadRunnerDeleter>;

}  // namespace tessvane::jxl
