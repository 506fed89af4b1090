#include "storage/ExportFilenameAllocator.h"

#include "common/Text.h"

namespace tessvane {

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
