#pragma once

#include "app/core/AutomationRun.h"
#include "engine/ImageFormat.h"

#include <QVariantMap>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The compress-files action: compresses the files it is given into a folder
// and hands the written files back, stopping at the first file that fails.
// Like the scripting command it calls the engine directly, file after file.
namespace tessvane::CompressImagesIntent {

// The format choice: the profile's (or the default) format, or one of six.
enum class ImageFormatAppEnum { profileOrDefault, png, jpeg, heic, avif, webp, jxl };

inline constexpr std::array<ImageFormatAppEnum, 7> kAllFormatChoices = {
    ImageFormatAppEnum::profileOrDefault, ImageFormatAppEnum::png,  ImageFormatAppEnum::jpeg,
    ImageFormatAppEnum::heic,             ImageFormatAppEnum::avif, ImageFormatAppEnum::webp,
    ImageFormatAppEnum::jxl,
};

std::string_view rawValue(ImageFormatAppEnum choice);
// Any letter case; nothing for another name.
std::optional<ImageFormatAppEnum> formatChoiceFromRawValue(std::string_view raw);
// Nothing for profileOrDefault.
std::optional<ImageFormat> explicitFormat(ImageFormatAppEnum choice);

// One input: its bytes, where it lives (a path, a file URL, or "" when it
// has no file of its own), and its file name.
struct InputFile {
    std::string bytes;
    std::string path;
    std::string fileName;
};

struct OutputFile {
    std::string bytes;
    std::string fileName;
};

struct Parameters {
    ImageFormatAppEnum format = ImageFormatAppEnum::profileOrDefault;
    std::optional<int> quality;  // 1...100
    std::optional<std::string> profileName;
    std::optional<std::filesystem::path> outputFolder;
    // False: the outputs come back as names only, with empty bytes (for
    // callers that only want the files written, whatever their size).
    bool includeBytes = true;
};

// Throws AutomationRequestError for an option it does not know, a value of
// the wrong kind, a format or quality out of its range, a relative folder.
Parameters parameters(const QVariantMap& options);

struct Outcome {
    std::vector<OutputFile> files;
    std::filesystem::path folder;
};

// Throws EmptyFileListError, ProfileNotFoundError,
// MissingOutputDirectoryError, AutomationRequestError (folder not made),
// FileAccessError (temporary copy not written, output not read back) or
// CompressionFailedError for the first file that fails; the outputs of the
// files before it stay in the folder. Temporary copies are always removed.
Outcome perform(const std::vector<InputFile>& files, const Parameters& parameters, const AutomationRun& run);

}  // namespace tessvane::CompressImagesIntent
