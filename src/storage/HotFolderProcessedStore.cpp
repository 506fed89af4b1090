#include "storage/HotFolderProcessedStore.h"

#include <mutex>

namespace tessvane {

namespace {

using ProcessedDocument = std::map<std::string, HotFolderProcessedTable>;

}  // namespace

Json JsonCoding<HotFolderProcessedEntry>::encode(const HotFolderProcessedEntry& entry) {
    Json object = Json::object();
    object["sizeBytes"] = entry.sizeBytes;
    object["modificationDate"] = secondsSinceReferenceDate(entry.modificationDate);
    return object;
}

HotFolderProcessedEntry JsonCoding<HotFolderProcessedEntry>::decode(const Json& json) {
    HotFolderProcessedEntry entry;
    const Json& size = requireField(json, "sizeBytes");
    if (!size.is_number_integer()) throw JsonCodingError("sizeBytes: not an integer");
    entry.sizeBytes = size.get<std::int64_t>();
    entry.modificationDate = dateFromSecondsSinceReferenceDate(requireNumber(json, "modificationDate"));
    return entry;
}

// Objects keyed by text at both levels.
template <>
struct JsonCoding<ProcessedDocument> {
    static Json encode(const ProcessedDocument& document) {
        Json object = Json::object();
        for (const auto& [folder, table] : document) {
            Json inner = Json::object();
            for (const auto& [name, entry] : table) inner[name] = JsonCoding<HotFolderProcessedEntry>::encode(entry);
            object[folder] = std::move(inner);
        }
        return object;
    }
    static ProcessedDocument decode(const Json& json) {
        if (!json.is_object()) throw JsonCodingError("expected an object");
        ProcessedDocument document;
        for (auto folder = json.begin(); folder != json.end(); ++folder) {
            if (!folder->is_object()) throw JsonCodingError("expected an object");
            HotFolderProcessedTable& table = document[folder.key()];
            for (auto entry = folder->begin(); entry != folder->end(); ++entry) {
                table[entry.key()] = JsonCoding<HotFolderProcessedEntry>::decode(*entry);
            }
        }
        return document;
    }
};

namespace HotFolderProcessedStore {

namespace {

std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

ProcessedDocument load() {
    return JSONFileStore::load<ProcessedDocument>(kFilename).value_or(ProcessedDocument{});
}

}  // namespace

HotFolderProcessedTable folderState(const std::string& hotFolderID) {
    const std::lock_guard guard(lock());
    const ProcessedDocument document = load();
    const auto it = document.find(hotFolderID);
    return it == document.end() ? HotFolderProcessedTable{} : it->second;
}

HotFolderProcessedTable update(const std::string& hotFolderID,
                               const std::function<void(HotFolderProcessedTable&)>& change) {
    const std::lock_guard guard(lock());
    ProcessedDocument document = load();
    HotFolderProcessedTable& table = document[hotFolderID];
    change(table);
    const HotFolderProcessedTable result = table;
    JSONFileStore::save(document, kFilename);
    return result;
}

void remove(const std::string& hotFolderID) {
    const std::lock_guard guard(lock());
    ProcessedDocument document = load();
    if (document.erase(hotFolderID) > 0) JSONFileStore::save(document, kFilename);
}

}  // namespace HotFolderProcessedStore
}  // namespace tessvane
