/*
 * Builds a workspace image from the light decode of its file and holds its changing state; each
 * setter stores a value and emits its change signal only when the value differs, so views are not
 * refreshed by a repeated write.
 */
#include "app/core/ImportedImage.h"

#include "app/core/QtBridge.h"
#include "engine/decode/ImageDecoder.h"

namespace tessvane {

// Each call draws a new random id, so importing one file twice gives two distinct images.
ImportedImage::ImportedImage(std::filesystem::path source, const LightDecodedImage& decoded)
    : m_id(QUuid::createUuid()),
      m_source(std::move(source)),
      m_originalFormat(decoded.format),
      m_originalSizeBytes(decoded.fileSizeBytes),
      m_width(decoded.pixelWidth),
      m_height(decoded.pixelHeight),
      m_thumbnail(std::make_shared<const Image>(decoded.thumbnail)),
      m_frameCount(decoded.frameCount),
      m_sourceProtection(WriteGuard::Lease::create()) {
    // Uses the member, because the source parameter has already been moved into it.
    m_sourceProtection.protectFile(m_source);
}

QUrl ImportedImage::sourceURL() const {
    return fileURL(m_source);
}

void ImportedImage::setEncodeState(const EncodeState& state) {
    if (state == m_encodeState) return;
    m_encodeState = state;
    Q_EMIT encodeStateChanged();
}

void ImportedImage::setCompressedData(std::optional<QByteArray> data) {
    if (data == m_compressedData) return;
    m_compressedData = std::move(data);
    Q_EMIT compressedDataChanged();
}

// No override gives an invalid QVariant rather than a number.
QVariant ImportedImage::qualityOverrideValue() const {
    return m_qualityOverride ? QVariant(*m_qualityOverride) : QVariant();
}

void ImportedImage::setQualityOverride(std::optional<double> quality) {
    if (quality == m_qualityOverride) return;
    m_qualityOverride = quality;
    Q_EMIT qualityOverrideChanged();
}

void ImportedImage::setExportError(std::optional<QString> message) {
    if (message == m_exportError) return;
    m_exportError = std::move(message);
    Q_EMIT exportErrorChanged();
}

QUrl ImportFailure::url() const {
    return fileURL(path);
}

}  // namespace tessvane
