#pragma once

#include "storage/JSONFileStore.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tessvane {

// What the desktop app's saved session keeps of one image: where it is and
// its own quality. Never pixels or encoded bytes: a restart inspects every
// file again.
struct ImportedImageSnapshot {
    std::filesystem::path source;
    std::optional<double> qualityOverride;

    friend bool operator==(const ImportedImageSnapshot&, const ImportedImageSnapshot&) = default;
};

// Stored as {"sourceURL"} plus "qualityOverride" when the image has its own.
template <>
struct JsonCoding<ImportedImageSnapshot> {
    static Json encode(const ImportedImageSnapshot& snapshot);
    static ImportedImageSnapshot decode(const Json& json);
};

inline constexpr std::string_view kImportSessionFilename = "importSession.json";

// The saved list in the user's order; empty when the file is missing or any
// element is damaged.
std::vector<ImportedImageSnapshot> loadImportSession();
void saveImportSession(const std::vector<ImportedImageSnapshot>& snapshots);

}  // namespace tessvane
