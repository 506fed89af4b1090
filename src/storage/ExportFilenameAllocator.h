#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessvane {

// Hands out the output names of one batch so that no two outputs share a
// name, whatever the letter case.
class ExportFilenameAllocator {
public:
    ExportFilenameAllocator() = default;

    // An allocator for a batch writing into destinationFolder, with the names
    // of the batch's own sources that live in that folder already reserved:
    // an output must never replace a file the batch has still to read (or has
    // just read). Paths are compared once resolved, so a folder reached
    // through a symbolic link or "." counts. A file of an earlier run that is
    // not a source of this batch is still replaced.
    static ExportFilenameAllocator forBatch(const std::vector<std::string>& sourcePaths,
                                            const std::filesystem::path& destinationFolder);

    // baseName.ext, or baseName-2.ext, -3, ... for the first name not yet
    // handed out or reserved; the returned name is reserved.
    std::string filename(std::string_view baseName, std::string_view fileExtension);

    // Keeps a name from being handed out.
    void reserve(std::string_view name);

private:
    std::unordered_set<std::string> m_reserved;  // lower-cased
};

}  // namespace tessvane
