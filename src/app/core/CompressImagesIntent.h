#pragma once

#include "app/core/AutomationRun.h"
#include "engine/ImageFormat.h"
#include "storage/ExportFilenameAllocator.h"

#include <QVariantMap>

#include <array>
#include <filesystem>
#include <memory>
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

// What a call will do, fixed where it arrives: the settings resolved, the
// folder made and every output's name taken, so that calls arriving
// together never take one name, however late their worker threads start.
// The names stay taken (and the sources protected) while a copy lives.
struct Plan {
    struct Item {
        // The input's own file, when its path names one; else its bytes are
        // copied to a temporary file named after temporaryStem.
        std::optional<std::filesystem::path> ownFile;
        std::string temporaryStem;
        std::string outputName;
    };
    std::vector<Item> items;  // one per input, in order
    std::filesystem::path folder;
    ImageFormat format = ImageFormat::jpeg;
    double quality = 75;
    bool includeBytes = true;
    std::shared_ptr<const ExportFilenameAllocator> reservation;
};

// Reads the inputs' paths and names only, never their bytes. Throws
// EmptyFileListError, ProfileNotFoundError, MissingOutputDirectoryError or
// AutomationRequestError (folder not made).
Plan plan(const std::vector<InputFile>& files, const Parameters& parameters);

// files are the ones planned, in the same order, with their bytes. Throws
// FileAccessError (temporary copy not written, output not read back) or
// CompressionFailedError for the first file that fails; the outputs of the
// files before it stay in the folder. Temporary copies are always removed.
Outcome perform(const std::vector<InputFile>& files, const Plan& plan, const AutomationRun& run);

}  // namespace tessvane::CompressImagesIntent
