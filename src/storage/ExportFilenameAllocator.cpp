#include "storage/ExportFilenameAllocator.h"

#include "common/Text.h"

#include <unistd.h>

namespace tessvane {
namespace {

std::size_t nameLimit(const std::filesystem::path& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : ExportFilenameAllocator::kDefaultNameLimit;
}

}  // namespace

ExportFilenameAllocator ExportFilenameAllocator::forBatch(const std::vector<std::string>& sourcePaths,
                                                          const std::filesystem::path& destinationFolder) {
    ExportFilenameAllocator allocator;
    allocator.m_folder = destinationFolder;
    allocator.m_lease = WriteGuard::Lease::create();
    std::error_code error;
    for (const std::string& path : sourcePaths) allocator.m_lease.protectFile(path);

    const std::filesystem::path folder = std::filesystem::canonical(destinationFolder, error);
    // A folder that does not exist yet holds no source.
    if (error) return allocator;
    allocator.m_nameLimit = nameLimit(folder);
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
    const std::string extension = "." + std::string(fileExtension);
    for (long n = 1;; ++n) {
        const std::string suffix = (n == 1 ? std::string() : "-" + std::to_string(n)) + extension;
        const std::size_t room = m_nameLimit > suffix.size() ? m_nameLimit - suffix.size() : 0;
        const std::string candidate = std::string(prefixAtCharacterBoundary(baseName, room)) + suffix;
        std::string lower = lowercased(candidate);
        if (m_reserved.contains(lower)) continue;
        // Taken by another writer of the process, or an existing file that
        // must not be replaced: the next number, as within one batch.
        if (m_lease.reserve(m_folder, candidate)) continue;
        m_reserved.insert(std::move(lower));
        return candidate;
    }
}

}  // namespace tessvane
