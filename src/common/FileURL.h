#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessvane {

// Stored folders are file URLs: "file://" and the percent-encoded absolute
// path, with a trailing "/" for a directory.
std::string fileURLFromPath(const std::filesystem::path& path, bool isDirectory);

// The bytes of percent-encoded text; nothing when an escape is cut short or
// not hexadecimal. "+" stays "+".
std::optional<std::string> percentDecoded(std::string_view text);

// The absolute path of a "file:" URL (with an empty or "localhost" host);
// nothing for any other URL, a malformed escape or a NUL character.
std::optional<std::filesystem::path> pathFromFileURL(std::string_view url);

}  // namespace tessvane
