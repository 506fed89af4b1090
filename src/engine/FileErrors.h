#pragma once

#include <string>
#include <system_error>

namespace tessvane {

// The user's text for a failed read of path.
std::string readErrorText(const std::error_code& error, const std::string& path);
// The user's text for a failed write of file into folder.
std::string writeErrorText(const std::error_code& error, const std::string& folder,
                           const std::string& file);

}  // namespace tessvane
