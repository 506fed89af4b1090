#pragma once

#include "engine/ImageFormat.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tessvane {

struct ResolvedExportSettings {
    ImageFormat format = ImageFormat::jpeg;
    double quality = 75;
    std::optional<std::filesystem::path> outputDirectory;
};

// Explicit values win over the named profile, the named profile over the
// default profile, and without any profile the defaults are JPEG at 75.
namespace ExportProfileResolver {

inline constexpr ImageFormat kDefaultFormat = ImageFormat::jpeg;
inline constexpr double kDefaultQuality = 75;

// Reads the stored profiles afresh on each call, so a profile another
// process saved a moment ago is seen. Throws ProfileNotFoundError when a
// name is given and no profile matches it.
ResolvedExportSettings resolve(const std::optional<std::string>& profileName,
                               std::optional<double> explicitQuality,
                               std::optional<ImageFormat> explicitFormat,
                               const std::optional<std::filesystem::path>& explicitOutputDirectory);

}  // namespace ExportProfileResolver
}  // namespace tessvane
