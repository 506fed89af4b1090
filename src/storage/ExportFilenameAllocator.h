#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace tessvane {

// Hands out the output names of one batch so that no two outputs share a
// name, whatever the letter case. It never looks at the file system.
class ExportFilenameAllocator {
public:
    // baseName.ext, or baseName-2.ext, -3, ... for the first name not yet
    // handed out; the returned name is reserved.
    std::string filename(std::string_view baseName, std::string_view fileExtension);

private:
    std::unordered_set<std::string> m_reserved;  // lower-cased
};

}  // namespace tessvane
