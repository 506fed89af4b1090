#pragma once

#include <cstdint>

namespace tessvane::bench {

// A well-mixed deterministic hash of a pixel position, for repeatable grain
// in synthetic benchmark images.
inline std::uint32_t hash(int x, int y, int salt) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(salt) * 83492791u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

}  // namespace tessvane::bench
