/*
 * Turns workspace records into the JSON objects the local API returns. image and exportResult
 * share addSizes, so both carry compressedSizeBytes and ratio only while the image's encode state
 * is ready, and leave both keys out otherwise.
 */
#include "app/core/LocalAPIPayloads.h"

#include <algorithm>

namespace tessvane::LocalAPIPayloads {
namespace {

void addSizes(Json& dto, const ImportedImage& image) {
    if (image.encodeState().kind() != EncodeState::Kind::ready) return;
    const qint64 size = image.encodeState().sizeBytes();
    dto["compressedSizeBytes"] = size;
    // The ratio is the share saved: 1000 original bytes compressed to 250 gives 0.75. An original
    // size of 0 is divided as 1, so there is no division by zero, and a result larger than its
    // source gives a negative ratio.
    dto["ratio"] = 1.0 - static_cast<double>(size) / static_cast<double>(std::max<std::int64_t>(image.originalSizeBytes(), 1));
}

}  // namespace

std::string uuidText(const QUuid& id) {
    // QUuid's braceless text is lower-case; upper-casing it gives clients the same hex digits in
    // capitals.
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

Json image(const ImportedImage& image) {
    Json dto = Json::object();
    dto["id"] = uuidText(image.id());
    dto["name"] = image.source().filename().string();
    dto["originalFormat"] = std::string(rawValue(image.originalFormat()));
    dto["originalSizeBytes"] = image.originalSizeBytes();
    dto["width"] = image.width();
    dto["height"] = image.height();
    // An image counts as animated only with more than one frame.
    dto["isAnimated"] = image.frameCount() > 1;
    dto["frameCount"] = image.frameCount();
    if (image.qualityOverride()) dto["qualityOverride"] = *image.qualityOverride();
    dto["state"] = image.encodeState().name().toStdString();
    addSizes(dto, image);
    if (image.encodeState().kind() == EncodeState::Kind::failed) {
        dto["error"] = image.encodeState().message().toStdString();
    }
    return dto;
}

Json exportResult(const ExportOutcome& outcome) {
    Json dto = Json::object();
    dto["id"] = uuidText(outcome.image->id());
    dto["name"] = outcome.image->source().filename().string();
    dto["originalSizeBytes"] = outcome.image->originalSizeBytes();
    addSizes(dto, *outcome.image);
    // Destination and error appear only when the outcome holds them; an absent value leaves its
    // key out rather than writing null.
    if (outcome.destination) dto["destination"] = outcome.destination->string();
    if (outcome.errorDescription) dto["error"] = outcome.errorDescription->toStdString();
    return dto;
}

Json profile(const ExportProfile& profile) {
    Json dto = Json::object();
    dto["id"] = profile.id.toString();
    dto["name"] = profile.name;
    dto["format"] = std::string(rawValue(profile.format));
    dto["quality"] = profile.quality;
    if (profile.destinationFolder) dto["destinationFolder"] = profile.destinationFolder->string();
    return dto;
}

}  // namespace tessvane::LocalAPIPayloads
