/*
 * Converts the desktop app's saved session entries, each a source file with an optional quality,
 * to and from JSON, and loads or saves the list through JSONFileStore.
 */
#include "storage/ImportedImageSnapshot.h"

#include "common/FileURL.h"

namespace tessvane {

Json JsonCoding<ImportedImageSnapshot>::encode(const ImportedImageSnapshot& snapshot) {
    Json object = Json::object();
    object["sourceURL"] = fileURLFromPath(snapshot.source, false);
    // Only an image with its own quality carries the key, so a saved override of 75 stays an
    // override even when it equals a default.
    if (snapshot.qualityOverride) object["qualityOverride"] = *snapshot.qualityOverride;
    return object;
}

ImportedImageSnapshot JsonCoding<ImportedImageSnapshot>::decode(const Json& json) {
    ImportedImageSnapshot snapshot;
    const auto source = pathFromFileURL(requireString(json, "sourceURL"));
    if (!source) throw JsonCodingError("sourceURL: not a file URL");
    snapshot.source = *source;
    // An absent key leaves qualityOverride unset, and the image then has no quality of its own.
    if (json.contains("qualityOverride")) snapshot.qualityOverride = requireNumber(json, "qualityOverride");
    return snapshot;
}

std::vector<ImportedImageSnapshot> loadImportSession() {
    // When load has no value, value_or starts an empty session.
    return JSONFileStore::load<std::vector<ImportedImageSnapshot>>(kImportSessionFilename)
        .value_or(std::vector<ImportedImageSnapshot>{});
}

void saveImportSession(const std::vector<ImportedImageSnapshot>& snapshots) {
    // The whole list is rewritten each time, in the order given.
    JSONFileStore::save(snapshots, kImportSessionFilename);
}

}  // namespace tessvane
