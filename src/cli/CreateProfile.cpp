/*
 * Saves a named export profile from the raw values given after --create-profile. createProfile
 * trims the name, requires a format and a quality between 1 and 100, and checks that any folder
 * given already exists. It then loads the stored profiles, upserts this one by name and saves them
 * all. Each rejection prints one line to stderr and returns kExitUsage; success prints a
 * confirmation to stdout.
 */
#include "cli/CreateProfile.h"

#include "cli/ArgumentParser.h"
#include "cli/ExitStatus.h"
#include "common/FileURL.h"
#include "common/Localization.h"
#include "common/Text.h"
#include "storage/ExportProfile.h"

#include <cmath>
#include <iostream>

namespace tessvane::cli {
namespace {

int reject(const std::string& message) {
    std::cerr << message << "\n" << std::flush;
    return kExitUsage;
}

}  // namespace

int createProfile(const std::string& rawName, const std::optional<std::string>& formatRaw,
                  const std::optional<std::string>& qualityRaw, const std::optional<std::string>& outputRaw) {
    // A name of blanks trims to empty and is refused.
    const std::string name = trimmedWhitespace(rawName);
    if (name.empty()) {
        return reject(
            Localization::format("cli.createProfile.emptyName", "--create-profile attend un nom non vide."));
    }

    // Lowercased before matching, so any letter case of a format value is accepted; a missing
    // --format gets the same message as an unknown one.
    const auto format = formatRaw ? imageFormatFromRawValue(lowercased(*formatRaw)) : std::nullopt;
    if (!format) {
        return reject(Localization::format("cli.createProfile.formatRequiredFormat",
                                           "--create-profile nécessite --format <%@>.",
                                           {joinedRawValues("|")}));
    }

    const auto quality = qualityRaw ? parseDecimal(*qualityRaw) : std::nullopt;
    // Written as a negated range so that "nan" fails, since every comparison with NaN is false;
    // "inf" fails the upper bound.
    if (!quality || !(*quality >= 1 && *quality <= 100)) {
        return reject(Localization::format("cli.createProfile.qualityRequired",
                                           "--create-profile nécessite --quality <1-100>."));
    }

    std::optional<std::filesystem::path> folder;
    if (outputRaw) {
        std::error_code error;
        // The error_code form makes an unreadable path a rejection instead of an exception.
        if (!std::filesystem::is_directory(*outputRaw, error)) {
            return reject(Localization::format("cli.createProfile.folderMissingFormat",
                                               "--output doit être un dossier existant : %@", {*outputRaw}));
        }
        // Stored as a file URL; reading it back gives the canonical absolute path.
        folder = pathFromFileURL(fileURLFromPath(*outputRaw, true));
    }

    ExportProfile profile;
    profile.id = Uuid::random();
    profile.name = name;
    profile.format = *format;
    profile.quality = *quality;
    profile.destinationFolder = folder;
    // When the stored file was damaged, saving returns where the old copy was kept; the notice
    // goes to stderr and the run still succeeds.
    if (const auto kept = saveExportProfiles(upsertExportProfileByName(loadExportProfiles(), profile))) {
        std::cerr << Localization::format("cli.damagedDocumentKept",
                                          "Le fichier « %@ » était endommagé ; il a été conservé sous « %@ » "
                                          "avant d'être remplacé.",
                                          {std::string(kExportProfilesFilename), kept->string()})
                  << "\n"
                  << std::flush;
    }

    const std::string formatText(rawValue(*format));
    // Only the displayed quality is truncated: 75.9 is stored as 75.9 but shown as "75".
    const std::string qualityText = std::to_string(static_cast<long long>(std::trunc(*quality)));
    const std::string line =
        folder ? Localization::format("cli.createProfile.savedWithFolderFormat",
                                      "Profil « %@ » enregistré (%@, qualité %@, dossier %@).",
                                      {name, formatText, qualityText, folder->string()})
               : Localization::format("cli.createProfile.savedFormat",
                                      "Profil « %@ » enregistré (%@, qualité %@).",
                                      {name, formatText, qualityText});
    std::cout << line << "\n" << std::flush;
    return kExitSuccess;
}

}  // namespace tessvane::cli
