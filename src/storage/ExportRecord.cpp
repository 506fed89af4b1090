/*
 * Converts export-history records to and from JSON objects, and loads or saves the whole history
 * list through JSONFileStore in one document.
 */
#include "storage/ExportRecord.h"

#include "common/FileURL.h"

namespace tessvane {

Json JsonCoding<ExportRecord>::encode(const ExportRecord& record) {
    Json object = Json::object();
    object["id"] = record.id.toString();
    object["sourceDisplayName"] = record.sourceDisplayName;
    object["destinationURL"] = fileURLFromPath(record.destination, false);
    object["format"] = std::string(rawValue(record.format));
    object["sizeBytes"] = record.sizeBytes;
    // Stored as seconds since 2001-01-01 UTC, the same scale that
    // dateFromSecondsSinceReferenceDate reads back in decode.
    object["date"] = secondsSinceReferenceDate(record.date);
    return object;
}

// Each key is checked as it is read, and any missing or malformed value throws JsonCodingError, so
// a record never comes back half-filled.
ExportRecord JsonCoding<ExportRecord>::decode(const Json& json) {
    ExportRecord record;
    const auto id = Uuid::parse(requireString(json, "id"));
    if (!id) throw JsonCodingError("id: not a UUID");
    record.id = *id;
    record.sourceDisplayName = requireString(json, "sourceDisplayName");
    const auto destination = pathFromFileURL(requireString(json, "destinationURL"));
    if (!destination) throw JsonCodingError("destinationURL: not a file URL");
    record.destination = *destination;
    const auto format = imageFormatFromRawValue(requireString(json, "format"));
    if (!format) throw JsonCodingError("format: unknown value");
    record.format = *format;
    const Json& size = requireField(json, "sizeBytes");
    // A fractional size such as 1024.5 is rejected here rather than truncated by get.
    if (!size.is_number_integer()) throw JsonCodingError("sizeBytes: not an integer");
    record.sizeBytes = size.get<std::int64_t>();
    record.date = dateFromSecondsSinceReferenceDate(requireNumber(json, "date"));
    return record;
}

std::vector<ExportRecord> loadExportHistory() {
    // When load has no value, because the file is missing or does not decode, value_or gives an
    // empty history instead of an error.
    return JSONFileStore::load<std::vector<ExportRecord>>(kExportHistoryFilename).value_or(std::vector<ExportRecord>{});
}

void saveExportHistory(const std::vector<ExportRecord>& history) {
    // Writes the whole list each time; there is no way to append a single record.
    JSONFileStore::save(history, kExportHistoryFilename);
}

}  // namespace tessvane
