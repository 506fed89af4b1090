#pragma once

#include <chrono>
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
//
// The temporary file has no name while it is being filled where the file
// system allows it, so that a process killed mid-write leaves nothing; else
// it is named ".tessvane-<random>.tmp" whatever the final name (so that
// names up to the file system's limit still fit) and locked while in use,
// which lets removeStaleTemporaries tell an abandoned one from a live one.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::error_code& error);

// Removes the temporaries of writeFileAtomically that a killed process left
// in folder: recognisable by name, no longer locked by a writer, and older
// than minimumAge. Returns how many it removed; never fails.
int removeStaleTemporaries(const std::filesystem::path& folder,
                           std::chrono::seconds minimumAge = std::chrono::seconds(60));

// The error readWholeFile reports for a path that exists but is neither a
// regular file nor a folder: a FIFO, a device or a socket.
const std::error_category& fileKindCategory();
enum class FileKindError { notRegularFile = 1 };
std::error_code make_error_code(FileKindError error);

// Reads a whole regular file. A folder fails with EISDIR and any other kind
// of file with FileKindError::notRegularFile, found without blocking (a FIFO
// is never waited on). Fails with EFBIG when the file holds more than
// maxBytes, so that a stray huge file cannot exhaust memory.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                         std::error_code& error);

// The size of a regular file, or 0 for anything else or on any failure.
std::int64_t regularFileSize(const std::filesystem::path& path);

}  // namespace tessvane

template <>
struct std::is_error_code_enum<tessvane::FileKindError> : std::true_type {};
