#pragma once

#include "storage/JSONFileStore.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tessvane {

// A source file as it was when a hot folder converted it: a file that still
// matches is not converted again.
struct HotFolderProcessedEntry {
    std::int64_t sizeBytes = 0;
    std::chrono::system_clock::time_point modificationDate;

    friend bool operator==(const HotFolderProcessedEntry&, const HotFolderProcessedEntry&) = default;
};

// Stored as {"sizeBytes", "modificationDate"} (seconds since 2001-01-01 UTC),
// both required.
template <>
struct JsonCoding<HotFolderProcessedEntry> {
    static Json encode(const HotFolderProcessedEntry& entry);
    static HotFolderProcessedEntry decode(const Json& json);
};

// One hot folder's table: source file name → entry.
using HotFolderProcessedTable = std::map<std::string, HotFolderProcessedEntry>;

// "hotFolderProcessed.json": hot-folder identity (upper-case UUID text) → its
// table. Every read-modify-write in the process holds one lock, so watchers
// on their own threads never lose each other's entries. A damaged file reads
// as an empty table: every file counts as not yet converted.
//
// A conversion is noted the moment it finishes, in a journal beside the
// table ("hotFolderProcessed.journal", one JSON object a line, appended to
// and flushed to disk): rewriting the whole table after each of a long scan's
// files would make the scan's writes grow with the square of its length,
// while saving it only at the end of a scan forgets everything a killed
// process had converted. Every read sees the table with the journal applied;
// every save folds the journal into the table and empties it. The table
// alone stays a complete document in the old format: at worst a reader that
// knows nothing of the journal converts again what was done since the last
// save.
namespace HotFolderProcessedStore {

inline constexpr std::string_view kFilename = "hotFolderProcessed.json";
inline constexpr std::string_view kJournalFilename = "hotFolderProcessed.journal";

HotFolderProcessedTable folderState(const std::string& hotFolderID);
// Applies the change to the folder's table (empty when absent) and saves the
// whole file, the folder keeping its key even when its table is now empty.
// Returns the new table.
HotFolderProcessedTable update(const std::string& hotFolderID,
                               const std::function<void(HotFolderProcessedTable&)>& change);
// Forgets a deleted hot folder's table.
void remove(const std::string& hotFolderID);

// Notes, before a conversion writes its output, which file is there now. A
// process killed after the new output is in place but before it could call
// endConversion leaves this note behind, and the next read counts the
// conversion as done when a new file has taken the output's place (outputs
// are written whole and renamed in, so one that is there is complete).
void beginConversion(const std::string& hotFolderID, const std::string& name, const HotFolderProcessedEntry& entry,
                     const std::filesystem::path& output);
// Closes a conversion begun above; a successful one is recorded at once and
// durably. A conversion whose hot folder was removed meanwhile records
// nothing.
void endConversion(const std::string& hotFolderID, const std::string& name, const HotFolderProcessedEntry& entry,
                   bool converted);

}  // namespace HotFolderProcessedStore
}  // namespace tessvane
