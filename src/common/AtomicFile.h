#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tessvane {

// Writes data to a temporary file beside path and renames it over path, so a
// reader sees the old file or the new one, never a part. The new file gets
// the usual permissions (0666 less the umask). On failure nothing is left
// behind and error says why.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::error_code& error);

// Reads a whole regular file. Fails with EFBIG when it holds more than
// maxBytes, so that a stray huge file cannot exhaust memory.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                         std::error_code& error);

}  // namespace tessvane
