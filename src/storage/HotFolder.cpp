/*
 * Converts hot-folder records to and from JSON, leaving unset optional settings out of the object,
 * and loads or saves the whole list through JSONFileStore.
 */
#include "storage/HotFolder.h"

#include "common/FileURL.h"

namespace tessvane {

namespace {

// Shared by both folder fields, so the error names the key that failed, for example "sourceFolder:
// not a file URL".
std::filesystem::path requireFolder(const Json& json, std::string_view key) {
    const auto path = pathFromFileURL(requireString(json, key));
    if (!path) throw JsonCodingError(std::string(key) + ": not a file URL");
    return *path;
}

}  // namespace

Json JsonCoding<HotFolder>::encode(const HotFolder& folder) {
    Json object = Json::object();
    object["id"] = folder.id.toString();
    object["name"] = folder.name;
    object["sourceFolder"] = fileURLFromPath(folder.sourceFolder, true);
    object["destinationFolder"] = fileURLFromPath(folder.destinationFolder, true);
    // Optional settings are written only when set, so that decode, which checks for each key,
    // brings an unset value back as unset rather than as a default.
    if (folder.profileName) object["profileName"] = *folder.profileName;
    if (folder.format) object["format"] = std::string(rawValue(*folder.format));
    if (folder.quality) object["quality"] = *folder.quality;
    object["isEnabled"] = folder.isEnabled;
    return object;
}

HotFolder JsonCoding<HotFolder>::decode(const Json& json) {
    HotFolder folder;
    const auto id = Uuid::parse(requireString(json, "id"));
    if (!id) throw JsonCodingError("id: not a UUID");
    folder.id = *id;
    folder.name = requireString(json, "name");
    folder.sourceFolder = requireFolder(json, "sourceFolder");
    folder.destinationFolder = requireFolder(json, "destinationFolder");
    folder.profileName = optionalString(json, "profileName");
    // A format key that is present but holds an unknown name throws, rather than reading as no
    // format.
    if (const auto format = optionalString(json, "format")) {
        folder.format = imageFormatFromRawValue(*format);
        if (!folder.format) throw JsonCodingError("format: unknown value");
    }
    // The key is tested first, so an absent quality stays unset while a present one must read as a
    // number.
    if (json.contains("quality")) folder.quality = requireNumber(json, "quality");
    const std::optional<bool> enabled = optionalBool(json, "isEnabled");
    // Read as optional and then required here, so a record without the key fails with "isEnabled:
    // missing".
    if (!enabled) throw JsonCodingError("isEnabled: missing");
    folder.isEnabled = *enabled;
    return folder;
}

std::vector<HotFolder> loadHotFolders() {
    // When load has no value, value_or gives an empty list.
    return JSONFileStore::load<std::vector<HotFolder>>(kHotFoldersFilename).value_or(std::vector<HotFolder>{});
}

void saveHotFolders(const std::vector<HotFolder>& folders) {
    JSONFileStore::save(folders, kHotFoldersFilename);
}

}  // namespace tessvane
