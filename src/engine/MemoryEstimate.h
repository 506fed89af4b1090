#pragma once

#include "engine/ImageFormat.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessvane::MemoryEstimate {

// The most memory one whole compression to `output` takes (reading, decoding,
// analysis, every candidate encode), counted both as resident memory and as
// address space, whichever is larger: an estimate meant to be compared with
// a MemoryBudget. Grows with pixels; includes the source bytes held
// throughout.
std::uint64_t peakBytes(std::int64_t pixels, std::uint64_t sourceBytes, ImageFormat output);

// The same from the source file's bytes, reading only its header. Nothing
// when the header cannot be read: the decoder refuses such a file anyway.
std::optional<std::uint64_t> peakBytes(std::string_view fileData, ImageFormat output);

// Address space the libraries' own encoders still need per pixel once the
// image is decoded and handed to them, by mode: what an encoder checks is
// free before calling a library that aborts the process when an allocation
// fails.
std::uint64_t jxlEncoderBytes(std::int64_t pixels, bool lossless);
std::uint64_t jxlTranscodeBytes(std::int64_t pixels);
std::uint64_t avifEncoderBytes(std::int64_t pixels);

}  // namespace tessvane::MemoryEstimate
