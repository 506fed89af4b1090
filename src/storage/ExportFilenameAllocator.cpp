#include "storage/ExportFilenameAllocator.h"

#include "common/Text.h"

namespace tessvane {

ExportFilenameAllocator ExportFilenameAllocator::forBatch(const std::vector<std::string>& sourcePaths,
                                                          const std::filesystem::path& destinationFolder) {
    ExportFilenameAllocator allocator;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(destinationFolder, error);
    // A folder that does not exist yet holds no source.
    if (error) return allocator;
    for (const std::string& path : sourcePaths) {
        // Both the name as given (a link in the folder would be replaced by
        // the output) and the file it finally resolves to (writing over a
        // link's target destroys the source just as surely).
        const std::filesystem::path typed = std::filesystem::absolute(path, error);
        if (error) continue;
        if (std::filesystem::canonical(typed.parent_path(), error) == folder && !error) {
            allocator.reserve(typed.filename().string());
        }
        const std::filesystem::path resolved = std::filesystem::canonical(typed, error);
        if (!error && resolved.parent_path() == folder) allocator.reserve(resolved.filename().string());
    }
    return allocator;
}

void ExportFilenameAllocator::reserve(std::string_view name) {
    m_reserved.insert(lowercased(std::string(name)));
}

std::string ExportFilenameAllocator::filename(std::string_view baseName, std::string_view fileExtension) {
    const std::string base(baseName);
    const std::string ext(fileExtension);
    std::string candidate = base + "." + ext;
    for (long n = 2; !m_reserved.insert(lowercased(candidate)).second; ++n) {
        candidate = base + "-" + std::to_string(n) + "." + ext;
    }
    return candidate;
}

}  // namespace tessvane
