#pragma once

#include "storage/JSONFileStore.h"

#include <chrono>
#include <cstdint>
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
namespace HotFolderProcessedStore {

inline constexpr std::string_view kFilename = "hotFolderProcessed.json";

HotFolderProcessedTable folderState(const std::string& hotFolderID);
// Applies the change to the folder's table (empty when absent) and saves the
// whole file, the folder keeping its key even when its table is now empty.
// Returns the new table.
HotFolderProcessedTable update(const std::string& hotFolderID,
                               const std::function<void(HotFolderProcessedTable&)>& change);
// Forgets a deleted hot folder's table.
void remove(const std::string& hotFolderID);

}  // namespace HotFolderProcessedStore
}  // namespace tessvane
