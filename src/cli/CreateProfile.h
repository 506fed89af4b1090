#pragma once

#include <optional>
#include <string>

namespace tessvane::cli {

// Creates or updates (same name, any letter case) an export profile in the
// shared store and confirms on stdout. Returns the exit status: 0, or 64
// after writing the reason to stderr.
int createProfile(const std::string& name, const std::optional<std::string>& formatRaw,
                  const std::optional<std::string>& qualityRaw, const std::optional<std::string>& outputRaw);

}  // namespace tessvane::cli
