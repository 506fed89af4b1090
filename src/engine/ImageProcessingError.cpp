/*
 * Builds the engine's error objects, each carrying a fixed French text. The constructor hands that
 * text to LocalizedError as the base message. localizedDescription instead asks Localization for a
 * keyed translation and passes the same French text as its default, so both paths share one source
 * of wording. ZlibError follows the same pattern with a single message.
 */
#include "engine/ImageProcessingError.h"

#include "common/Localization.h"

namespace tessvane {
namespace {

constexpr std::string_view kEncodingFailed = "Échec de l'encodage au format %@.";
constexpr std::string_view kContextCreationFailed = "Impossible de créer le contexte de rendu.";
constexpr std::string_view kDecodingFailed = "Impossible de décoder l'image source.";
constexpr std::string_view kZlibFailed = "La compression zlib a échoué.";

// Fills the %@ placeholder by splicing formatName between the text before it and the text after
// its two characters. For example, "PNG" yields "Échec de l'encodage au format PNG.".
std::string frenchText(ImageProcessingError::Kind kind, const std::string& formatName) {
    switch (kind) {
    case ImageProcessingError::Kind::encodingFailed: {
        const size_t at = kEncodingFailed.find("%@");
        return std::string(kEncodingFailed.substr(0, at)) + formatName + std::string(kEncodingFailed.substr(at + 2));
    }
    case ImageProcessingError::Kind::contextCreationFailed: return std::string(kContextCreationFailed);
    case ImageProcessingError::Kind::decodingFailed: return std::string(kDecodingFailed);
    }
    // This is reached only for a Kind value outside the three cases above.
    return {};
}

}  // namespace

ImageProcessingError::ImageProcessingError(Kind kind, std::string formatName)
    : LocalizedError(frenchText(kind, formatName)), m_kind(kind), m_formatName(std::move(formatName)) {}

ImageProcessingError ImageProcessingError::encodingFailed(std::string formatName) {
    return ImageProcessingError(Kind::encodingFailed, std::move(formatName));
}

ImageProcessingError ImageProcessingError::contextCreationFailed() {
    return ImageProcessingError(Kind::contextCreationFailed, {});
}

ImageProcessingError ImageProcessingError::decodingFailed() {
    return ImageProcessingError(Kind::decodingFailed, {});
}

std::string ImageProcessingError::localizedDescription() const {
    switch (m_kind) {
    case Kind::encodingFailed:
        // The display name is passed as the single argument for the key's %@ placeholder.
        return Localization::format("error.encodingFailedFormat", kEncodingFailed, {m_formatName});
    case Kind::contextCreationFailed:
        return Localization::format("error.contextCreationFailed", kContextCreationFailed);
    case Kind::decodingFailed:
        return Localization::format("error.decodingFailed", kDecodingFailed);
    }
    // This is reached only for an unlisted Kind, and it falls back to the French text stored at
    // construction.
    return what();
}

ZlibError::ZlibError() : LocalizedError(std::string(kZlibFailed)) {}

std::string ZlibError::localizedDescription() const {
    return Localization::format("error.zlibCompressionFailed", kZlibFailed);
}

}  // namespace tessvane
