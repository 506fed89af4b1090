#pragma once

namespace tessvane::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitSomeFailed = 1;  // the report was printed first
inline constexpr int kExitUsage = 64;      // a rejected command line (EX_USAGE)

}  // namespace tessvane::cli
