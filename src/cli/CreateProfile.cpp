#include "cli/CreateProfile.h"

#include "cli/ArgumentParser.h"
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
    return 64;
}

}  // namespace

int createProfile(const std::string& rawName, const std::optional<std::string>& formatRaw,
                  const std::optional<std::string>& qualityRaw, const std::optional<std::string>& outputRaw) {
    const std::string name = trimmedWhitespace(rawName);
    if (name.empty()) return reject("--create-profile attend un nom non vide.");

    const auto format = formatRaw ? imageFormatFromRawValue(lowercased(*formatRaw)) : std::nullopt;
    if (!format) {
        return reject("--create-profile nécessite --format <" + joinedRawValues("|") + ">.");
    }

    const auto quality = qualityRaw ? parseDecimal(*qualityRaw) : std::nullopt;
    if (!quality || !(*quality >= 1 && *quality <= 100)) {
        return reject("--create-profile nécessite --quality <1-100>.");
    }

    std::optional<std::filesystem::path> folder;
    if (outputRaw) {
        std::error_code error;
        if (!std::filesystem::is_directory(*outputRaw, error)) {
            return reject("--output doit être un dossier existant : " + *outputRaw);
        }
        // Stored as a file URL; reading it back gives the canonical absolute path.
        folder = pathFromFileURL(fileURLFromPath(*outputRaw, true));
    }

    std::vector<ExportProfile> profiles = loadExportProfiles();
    ExportProfile profile;
    profile.name = name;
    profile.format = *format;
    profile.quality = *quality;
    profile.destinationFolder = folder;
    if (ExportProfile* existing = const_cast<ExportProfile*>(findExportProfile(profiles, name))) {
        profile.id = existing->id;
        profile.isDefault = existing->isDefault;
        *existing = profile;
    } else {
        profile.id = Uuid::random();
        profiles.push_back(profile);
    }
    if (const auto kept = saveExportProfiles(profiles)) {
        std::cerr << Localization::format("cli.damagedDocumentKept",
                                          "Le fichier « %@ » était endommagé ; il a été conservé sous « %@ » "
                                          "avant d'être remplacé.",
                                          {std::string(kExportProfilesFilename), kept->string()})
                  << "\n"
                  << std::flush;
    }

    std::string line = "Profil « " + name + " » enregistré (" + std::string(rawValue(*format)) + ", qualité " +
                       std::to_string(static_cast<long long>(std::trunc(*quality)));
    if (folder) line += ", dossier " + folder->string();
    std::cout << line << ").\n" << std::flush;
    return 0;
}

}  // namespace tessvane::cli
