#pragma once

#include "common/LocalizedError.h"

#include <string>

namespace tessvane {

// The engine's own failures. The pipeline turns them into result texts.
class ImageProcessingError : public LocalizedError {
public:
    enum class Kind { encodingFailed, contextCreationFailed, decodingFailed };

    // An encoder refused the image or produced nothing; formatName is the
    // format's display name ("PNG", "JPEG XL", ...).
    static ImageProcessingError encodingFailed(std::string formatName);
    static ImageProcessingError contextCreationFailed();
    static ImageProcessingError decodingFailed();

    Kind kind() const { return m_kind; }
    const std::string& formatName() const { return m_formatName; }
    std::string localizedDescription() const override;

private:
    ImageProcessingError(Kind kind, std::string formatName);

    Kind m_kind;
    std::string m_formatName;
};

// zlib reported an error while the PNG writer compressed data.
class ZlibError : public LocalizedError {
public:
    enum class Kind { compressionFailed };
    ZlibError();
    Kind kind() const { return Kind::compressionFailed; }
    std::string localizedDescription() const override;
};

}  // namespace tessvane
