#pragma once

#include "common/Uuid.h"
#include "engine/ImageFormat.h"
#include "storage/JSONFileStore.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessvane {

// A watched folder: images that appear in it are converted into the
// destination with its own format and quality, or with those of a profile.
// Equal only when every field is: a watcher restarts exactly when its record
// changed.
struct HotFolder {
    Uuid id;
    std::string name;
    std::filesystem::path sourceFolder;
    std::filesystem::path destinationFolder;
    std::optional<std::string> profileName;
    std::optional<ImageFormat> format;
    std::optional<double> quality;
    bool isEnabled = true;

    friend bool operator==(const HotFolder&, const HotFolder&) = default;
};

// Stored with the field names as keys; absent optional fields are left out,
// and "id", "name", "sourceFolder", "destinationFolder" and "isEnabled" are
// required.
template <>
struct JsonCoding<HotFolder> {
    static Json encode(const HotFolder& folder);
    static HotFolder decode(const Json& json);
};

inline constexpr std::string_view kHotFoldersFilename = "hotFolders.json";

// The list in its order; empty when the file is missing or damaged.
std::vector<HotFolder> loadHotFolders();
void saveHotFolders(const std::vector<HotFolder>& folders);

// One line of a hot folder's activity log, kept in memory only. An entry
// with an error is also a line of the error log.
struct HotFolderActivity {
    Uuid id;
    std::string hotFolderName;
    std::string sourceFileName;  // empty for messages about the folder itself
    std::optional<std::filesystem::path> destination;
    std::chrono::system_clock::time_point date;
    std::optional<std::string> error;

    friend bool operator==(const HotFolderActivity&, const HotFolderActivity&) = default;
};

// Files finished and files found by the scan in progress.
struct HotFolderProgress {
    std::int64_t completed = 0;
    std::int64_t total = 0;

    friend bool operator==(const HotFolderProgress&, const HotFolderProgress&) = default;
};

}  // namespace tessvane
