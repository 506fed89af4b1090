#pragma once

#include "common/WriteGuard.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessvane {

// Hands out the output names of one batch so that no two outputs share a
// name, whatever the letter case, and every name fits the file system.
class ExportFilenameAllocator {
public:
    // The longest file name most Linux file systems take, in bytes.
    static constexpr std::size_t kDefaultNameLimit = 255;

    // An allocator on its own: unique names within its batch only.
    ExportFilenameAllocator() = default;

    // An allocator for a batch writing into destinationFolder, with the names
    // of the batch's own sources that live in that folder already reserved:
    // an output must never replace a file the batch has still to read (or has
    // just read). Paths are compared once resolved, so a folder reached
    // through a symbolic link or "." counts. A file of an earlier run that is
    // not a source of this batch is still replaced.
    //
    // The batch also takes part in the process's write guard for as long as
    // the allocator lives: its sources are protected from every writer of
    // the process, and names that another writer is still writing into the
    // folder (or that are protected there) are passed over, so keep the
    // allocator until the batch's last output is written.
    static ExportFilenameAllocator forBatch(const std::vector<std::string>& sourcePaths,
                                            const std::filesystem::path& destinationFolder);

    // baseName.ext, or baseName-2.ext, -3, ... for the first name not yet
    // handed out or reserved; the returned name is reserved. A base name too
    // long for the folder's name limit is shortened at a character boundary,
    // the suffix and extension kept.
    std::string filename(std::string_view baseName, std::string_view fileExtension);

    // Keeps a name from being handed out.
    void reserve(std::string_view name);

private:
    std::unordered_set<std::string> m_reserved;  // lower-cased
    std::filesystem::path m_folder;
    std::size_t m_nameLimit = kDefaultNameLimit;
    WriteGuard::Lease m_lease;
};

}  // namespace tessvane
