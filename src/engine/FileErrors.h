#pragma once

#include "common/LocalizedError.h"

#include <string>
#include <system_error>

namespace tessvane {

// A source or destination file that could not be read or written; the text
// is already in the user's language.
class FileAccessError : public LocalizedError {
public:
    explicit FileAccessError(const std::string& text) : LocalizedError(text), m_text(text) {}
    std::string localizedDescription() const override { return m_text; }

private:
    std::string m_text;
};

// The user's text for a failed read of path.
std::string readErrorText(const std::error_code& error, const std::string& path);
// The user's text for a failed write of file into folder.
std::string writeErrorText(const std::error_code& error, const std::string& folder,
                           const std::string& file);

}  // namespace tessvane
