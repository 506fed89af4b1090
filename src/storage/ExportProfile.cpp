/*
 * JSON coding and list operations for saved export profiles. A profile becomes an object with its
 * folder as a file URL. The list is loaded and saved whole through JSONFileStore, then searched,
 * upserted or pruned by id or by case-insensitive name. The list operations take the vector by
 * value and return the changed copy, and neither upsert adds a second default.
 */
#include "storage/ExportProfile.h"

#include "common/FileURL.h"
#include "common/Localization.h"
#include "common/Text.h"

#include <algorithm>

namespace tessvane {
namespace {

// Fallback text for the error.profileNotFoundFormat key, where %@ takes the profile name.
constexpr std::string_view kProfileNotFound = "Profil introuvable : %@";

}  // namespace

Json JsonCoding<ExportProfile>::encode(const ExportProfile& profile) {
    Json object = Json::object();
    object["id"] = profile.id.toString();
    object["name"] = profile.name;
    object["format"] = std::string(rawValue(profile.format));
    object["quality"] = profile.quality;
    // Without a folder no key is written, and decode reads the missing key back as no folder.
    if (profile.destinationFolder) {
        object["destinationFolder"] = fileURLFromPath(*profile.destinationFolder, true);
    }
    object["isDefault"] = profile.isDefault;
    return object;
}

// A malformed id, an unknown format name or a folder that is not a file URL throws
// JsonCodingError. A missing isDefault reads as false, and quality is not range-checked here.
ExportProfile JsonCoding<ExportProfile>::decode(const Json& json) {
    ExportProfile profile;
    const auto id = Uuid::parse(requireString(json, "id"));
    if (!id) throw JsonCodingError("id: not a UUID");
    profile.id = *id;
    profile.name = requireString(json, "name");
    const auto format = imageFormatFromRawValue(requireString(json, "format"));
    if (!format) throw JsonCodingError("format: unknown value");
    profile.format = *format;
    profile.quality = requireNumber(json, "quality");
    if (const auto url = optionalString(json, "destinationFolder")) {
        const auto path = pathFromFileURL(*url);
        if (!path) throw JsonCodingError("destinationFolder: not a file URL");
        profile.destinationFolder = *path;
    }
    profile.isDefault = optionalBool(json, "isDefault").value_or(false);
    return profile;
}

std::vector<ExportProfile> loadExportProfiles() {
    return JSONFileStore::load<std::vector<ExportProfile>>(kExportProfilesFilename).value_or(std::vector<ExportProfile>{});
}

std::optional<std::filesystem::path> saveExportProfiles(const std::vector<ExportProfile>& profiles) {
    return JSONFileStore::save(profiles, kExportProfilesFilename);
}

// Returns the first entry whose name is equal ignoring case, with no trimming. The pointer points
// into profiles and holds only while that vector is unchanged.
const ExportProfile* findExportProfile(const std::vector<ExportProfile>& profiles, std::string_view name) {
    const auto it = std::find_if(profiles.begin(), profiles.end(),
                                 [&](const ExportProfile& p) { return caseInsensitiveEqual(p.name, name); });
    return it == profiles.end() ? nullptr : &*it;
}

const ExportProfile* defaultExportProfile(const std::vector<ExportProfile>& profiles) {
    const auto it = std::find_if(profiles.begin(), profiles.end(),
                                 [](const ExportProfile& p) { return p.isDefault; });
    return it == profiles.end() ? nullptr : &*it;
}

std::vector<ExportProfile> upsertExportProfile(std::vector<ExportProfile> profiles,
                                               const ExportProfile& profile) {
    // Trimming is for matching only: a profile named " Web " finds an existing "web", yet the
    // stored entry keeps the untrimmed name.
    const std::string matchName = trimmedWhitespace(profile.name);
    const auto sameId = std::find_if(profiles.begin(), profiles.end(),
                                     [&](const ExportProfile& p) { return p.id == profile.id; });
    // A matching id wins over a matching name. Example: with A (id 1, "Web") and B (id 2,
    // "Print"), upserting id 2 renamed "web" overwrites B, erases A, and leaves one profile.
    if (sameId != profiles.end()) {
        *sameId = profile;
        // A rename onto another profile's name replaces that profile.
        std::erase_if(profiles, [&](const ExportProfile& p) {
            return p.id != profile.id && caseInsensitiveEqual(p.name, matchName);
        });
    } else if (const auto sameName = std::find_if(
                   profiles.begin(), profiles.end(),
                   [&](const ExportProfile& p) { return caseInsensitiveEqual(p.name, matchName); });
               sameName != profiles.end()) {
        *sameName = profile;
    } else {
        profiles.push_back(profile);
    }
    // A new default clears the flag on every other entry.
    if (profile.isDefault) {
        for (ExportProfile& other : profiles) {
            if (other.id != profile.id) other.isDefault = false;
        }
    }
    return profiles;
}

// Matches the untrimmed name ignoring case. On a match the entry keeps its id and default flag, so
// only the settings change, and a new entry is never the default.
std::vector<ExportProfile> upsertExportProfileByName(std::vector<ExportProfile> profiles, ExportProfile profile) {
    const auto sameName = std::find_if(profiles.begin(), profiles.end(),
                                       [&](const ExportProfile& p) { return caseInsensitiveEqual(p.name, profile.name); });
    if (sameName == profiles.end()) {
        profile.isDefault = false;
        profiles.push_back(std::move(profile));
        return profiles;
    }
    profile.id = sameName->id;
    profile.isDefault = sameName->isDefault;
    *sameName = std::move(profile);
    return profiles;
}

// Matches by id only: the name is ignored, and an unknown id changes nothing.
std::vector<ExportProfile> deleteExportProfile(std::vector<ExportProfile> profiles,
                                               const ExportProfile& profile) {
    std::erase_if(profiles, [&](const ExportProfile& p) { return p.id == profile.id; });
    return profiles;
}

ProfileNotFoundError::ProfileNotFoundError(std::string name)
    : LocalizedError("Profil introuvable : " + name), m_name(std::move(name)) {}

std::string ProfileNotFoundError::localizedDescription() const {
    return Localization::format("error.profileNotFoundFormat", kProfileNotFound, {m_name});
}

// NaN fails both comparisons and so is invalid.
bool isValidQuality(double quality) {
    return quality >= 1 && quality <= 100;
}

// Any spelling other than exact takes the first format in kAllImageFormats whose raw value equals
// the name ignoring case.
std::optional<ImageFormat> formatNamed(std::string_view name, FormatNameSpelling spelling) {
    if (spelling == FormatNameSpelling::exact) return imageFormatFromRawValue(name);
    for (const ImageFormat format : kAllImageFormats) {
        if (caseInsensitiveEqual(rawValue(format), name)) return format;
    }
    return std::nullopt;
}

}  // namespace tessvane
