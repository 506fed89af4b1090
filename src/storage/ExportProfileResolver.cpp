/*
 * Turns an optional profile name and optional explicit values into one set of export settings,
 * reading the stored profiles on each call. Each field is settled on its own, so one call can mix
 * explicit values, profile values and the built-in defaults.
 */
#include "storage/ExportProfileResolver.h"

#include "storage/ExportProfile.h"

namespace tessvane::ExportProfileResolver {

ResolvedExportSettings resolve(const std::optional<std::string>& profileName,
                               std::optional<double> explicitQuality,
                               std::optional<ImageFormat> explicitFormat,
                               const std::optional<std::filesystem::path>& explicitOutputDirectory) {
    const std::vector<ExportProfile> profiles = loadExportProfiles();
    const ExportProfile* profile = nullptr;
    if (profileName) {
        profile = findExportProfile(profiles, *profileName);
        // A name that matches nothing throws instead of falling back to the default profile, so a
        // mistyped name never exports with other settings.
        if (!profile) throw ProfileNotFoundError(*profileName);
    } else {
        // With no name and no profile marked as default, profile stays null and the constants
        // below apply.
        profile = defaultExportProfile(profiles);
    }

    ResolvedExportSettings settings;
    // For example, explicit quality 90 with a named profile leaves the format to the profile and
    // the quality at 90.
    settings.format = explicitFormat.value_or(profile ? profile->format : kDefaultFormat);
    settings.quality = explicitQuality.value_or(profile ? profile->quality : kDefaultQuality);
    // The folder comes whole from one source: the explicit folder, else the profile's (which may
    // itself be absent), else none.
    settings.outputDirectory =
        explicitOutputDirectory ? explicitOutputDirectory : (profile ? profile->destinationFolder : std::nullopt);
    return settings;
}

}  // namespace tessvane::ExportProfileResolver
