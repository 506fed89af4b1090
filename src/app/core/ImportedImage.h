#pragma once

#include "app/core/EncodeState.h"
#include "common/WriteGuard.h"
#include "engine/Image.h"
#include "engine/ImageFormat.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace tessvane {

struct LightDecodedImage;

// One image of the workspace. Shared: the list, the encoding tasks and the
// views hold the same object, so a task that outlives the image's removal
// writes into the detached object and nowhere else. Lives and changes on the
// main thread.
class ImportedImage : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessvane::EncodeState encodeState READ encodeState NOTIFY encodeStateChanged)
    Q_PROPERTY(QByteArray compressedData READ compressedDataBytes NOTIFY compressedDataChanged)
    Q_PROPERTY(QVariant qualityOverride READ qualityOverrideValue NOTIFY qualityOverrideChanged)
    Q_PROPERTY(QString exportError READ exportErrorText NOTIFY exportErrorChanged)

public:
    ImportedImage(std::filesystem::path source, const LightDecodedImage& decoded);

    // Fixed at creation.
    const QUuid& id() const { return m_id; }
    const std::filesystem::path& source() const { return m_source; }
    QUrl sourceURL() const;
    ImageFormat originalFormat() const { return m_originalFormat; }
    std::int64_t originalSizeBytes() const { return m_originalSizeBytes; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Upright, longest side at most 256 pixels; shared, never changed.
    const std::shared_ptr<const Image>& thumbnail() const { return m_thumbnail; }
    int frameCount() const { return m_frameCount; }
    // Two frames or more: passed through unchanged when the output format is
    // its own.
    bool isAnimated() const { return m_frameCount >= 2; }

    const EncodeState& encodeState() const { return m_encodeState; }
    void setEncodeState(const EncodeState& state);

    const std::optional<QByteArray>& compressedData() const { return m_compressedData; }
    QByteArray compressedDataBytes() const { return m_compressedData.value_or(QByteArray()); }
    void setCompressedData(std::optional<QByteArray> data);

    const std::optional<double>& qualityOverride() const { return m_qualityOverride; }
    QVariant qualityOverrideValue() const;
    void setQualityOverride(std::optional<double> quality);

    const std::optional<QString>& exportError() const { return m_exportError; }
    QString exportErrorText() const { return m_exportError.value_or(QString()); }
    void setExportError(std::optional<QString> message);

    const std::optional<std::filesystem::path>& lastExportDestination() const { return m_lastExportDestination; }
    void setLastExportDestination(std::filesystem::path destination) { m_lastExportDestination = std::move(destination); }

    // Identifies the latest encode started for the image: only that one may
    // store its result.
    std::uint64_t encodeGeneration() const { return m_encodeGeneration; }
    std::uint64_t nextEncodeGeneration() { return ++m_encodeGeneration; }

Q_SIGNALS:
    void encodeStateChanged();
    void compressedDataChanged();
    void qualityOverrideChanged();
    void exportErrorChanged();

private:
    QUuid m_id;
    std::filesystem::path m_source;
    ImageFormat m_originalFormat;
    std::int64_t m_originalSizeBytes;
    int m_width;
    int m_height;
    std::shared_ptr<const Image> m_thumbnail;
    int m_frameCount;
    EncodeState m_encodeState;
    std::optional<QByteArray> m_compressedData;
    std::optional<double> m_qualityOverride;
    std::optional<QString> m_exportError;
    std::optional<std::filesystem::path> m_lastExportDestination;
    std::uint64_t m_encodeGeneration = 0;
    // No writer of the process replaces the source while the image is held.
    WriteGuard::Lease m_sourceProtection;
};

using ImportedImagePtr = std::shared_ptr<ImportedImage>;

// A file that could not be imported, listed with its reason and a retry.
struct ImportFailure {
    QUuid id;
    std::filesystem::path path;
    QString message;

    QUrl url() const;
    friend bool operator==(const ImportFailure&, const ImportFailure&) = default;
};

}  // namespace tessvane
