#pragma once

#include "common/LocalizedError.h"
#include "common/Uuid.h"
#include "engine/ImageFormat.h"
#include "storage/JSONFileStore.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessvane {

// A named preset of format, quality and (optionally) destination folder,
// shared by the app, its local API and tessvane-cli.
struct ExportProfile {
    Uuid id;
    std::string name;
    ImageFormat format = ImageFormat::jpeg;
    double quality = 75;
    std::optional<std::filesystem::path> destinationFolder;
    bool isDefault = false;

    friend bool operator==(const ExportProfile&, const ExportProfile&) = default;
};

template <>
struct JsonCoding<ExportProfile> {
    static Json encode(const ExportProfile& profile);
    static ExportProfile decode(const Json& json);
};

inline constexpr std::string_view kExportProfilesFilename = "exportProfiles.json";

// The perceptual quality every front-end takes: 1 to 100, fractions allowed
// (the engine maps it onto each encoder's own scale).
bool isValidQuality(double quality);

// How a front-end reads a format's name. Each front-end says which it uses,
// and why, where it reads the name.
enum class FormatNameSpelling {
    exact,    // the stored spelling only ("jpeg"): documents, and clients that match on names
    anyCase,  // "JPEG" or "Jpeg" too: names people type
};
std::optional<ImageFormat> formatNamed(std::string_view name, FormatNameSpelling spelling);

// The stored list, or an empty one when the file is missing or damaged.
std::vector<ExportProfile> loadExportProfiles();
// Returns where a damaged predecessor was kept, when one was.
std::optional<std::filesystem::path> saveExportProfiles(const std::vector<ExportProfile>& profiles);

// The first profile whose name matches without regard to letter case.
const ExportProfile* findExportProfile(const std::vector<ExportProfile>& profiles, std::string_view name);
// The first profile marked as default.
const ExportProfile* defaultExportProfile(const std::vector<ExportProfile>& profiles);

// Adds or replaces a profile, keeping names unique without regard to case
// and at most one default.
std::vector<ExportProfile> upsertExportProfile(std::vector<ExportProfile> profiles,
                                               const ExportProfile& profile);
// The command line's rule: the first profile whose name matches the
// incoming name without regard to case is replaced in place, keeping its
// identity and default flag; with no match the incoming profile (its own
// identity, not default) is appended. Other profiles are left as they are,
// their default flags and same-named duplicates included.
std::vector<ExportProfile> upsertExportProfileByName(std::vector<ExportProfile> profiles, ExportProfile profile);
// Removes every profile with the profile's identity.
std::vector<ExportProfile> deleteExportProfile(std::vector<ExportProfile> profiles,
                                               const ExportProfile& profile);

// A profile name that matches no stored profile.
class ProfileNotFoundError : public LocalizedError {
public:
    explicit ProfileNotFoundError(std::string name);
    const std::string& name() const { return m_name; }
    std::string localizedDescription() const override;

private:
    std::string m_name;
};

}  // namespace tessvane
