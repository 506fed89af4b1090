#pragma once

#include <cstdint>

namespace tessvane {

// Source files larger than this are refused before they are read: no still
// image we can decode is that big, and reading one whole would only exhaust
// memory.
inline constexpr std::uint64_t kMaxSourceBytes = std::uint64_t{1} << 30;

}  // namespace tessvane
