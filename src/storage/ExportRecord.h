#pragma once

#include "common/Uuid.h"
#include "engine/ImageFormat.h"
#include "storage/JSONFileStore.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessvane {

// One file written by an export of the desktop app, as its history keeps it.
struct ExportRecord {
    Uuid id;
    std::string sourceDisplayName;  // the source's file name, extension included
    std::filesystem::path destination;
    ImageFormat format = ImageFormat::jpeg;
    std::int64_t sizeBytes = 0;
    std::chrono::system_clock::time_point date;

    friend bool operator==(const ExportRecord&, const ExportRecord&) = default;
};

// Stored as {"id", "sourceDisplayName", "destinationURL", "format",
// "sizeBytes", "date"}, every key required.
template <>
struct JsonCoding<ExportRecord> {
    static Json encode(const ExportRecord& record);
    static ExportRecord decode(const Json& json);
};

inline constexpr std::string_view kExportHistoryFilename = "exportHistory.json";

// Newest first; empty when the file is missing or damaged.
std::vector<ExportRecord> loadExportHistory();
void saveExportHistory(const std::vector<ExportRecord>& history);

}  // namespace tessvane
