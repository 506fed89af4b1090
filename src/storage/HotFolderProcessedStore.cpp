#include "storage/HotFolderProcessedStore.h"

#include "common/AtomicFile.h"
#include "common/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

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

// Which file a path names: a file written anew in its place has another.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

using ConversionKey = std::pair<std::string, std::string>;  // hot folder, source name

// The begin notes of this process's conversions under way (guarded by
// lock()): a save keeps them in the journal, as their end is still to come.
// One source may be under way twice while a stopped watcher winds down and
// its successor starts.
std::multimap<ConversionKey, Json>& conversionsUnderWay() {
    static std::multimap<ConversionKey, Json> notes;
    return notes;
}

std::filesystem::path journalPath() {
    return JSONFileStore::folder() / kJournalFilename;
}

Json journalLine(const std::string& hotFolderID, const std::string& name, const HotFolderProcessedEntry& entry) {
    Json line = Json::object();
    line["folder"] = hotFolderID;
    line["name"] = name;
    // The entry's own keys, as in the table.
    line["sizeBytes"] = entry.sizeBytes;
    line["modificationDate"] = secondsSinceReferenceDate(entry.modificationDate);
    return line;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// One line at the journal's end; the file comes back still open, for the
// caller to flush once it has let go of the lock (the file system then
// flushes the lines of conversions ending together at once). A failure is
// not reported: the end of the scan saves the table whole all the same.
FileDescriptor append(const Json& line) {
    std::string text;
    try {
        text = toCompactJson(line) + '\n';
    } catch (const std::exception&) {
        return FileDescriptor();
    }
    std::error_code ignored;
    std::filesystem::create_directories(JSONFileStore::folder(), ignored);
    FileDescriptor journal(::open(journalPath().c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!journal) return FileDescriptor();
    const int fd = journal.get();
    // A line cut short by a crash must not swallow the one written after it
    // (hence the descriptor open for reading too).
    struct stat status {};
    char last = '\n';
    if (::fstat(fd, &status) == 0 && status.st_size > 0 && ::pread(fd, &last, 1, status.st_size - 1) == 1 &&
        last != '\n') {
        text.insert(text.begin(), '\n');
    }
    if (!writeAll(fd, text)) return FileDescriptor();
    return journal;
}

// Applies the journal's lines in order. Lines that do not read (the end of
// one cut short by a crash) are passed over. A conversion begun and never
// ended counts when a new file has taken its output's place.
void replayJournal(ProcessedDocument& document) {
    std::error_code error;
    const std::optional<std::string> text = readWholeFile(journalPath(), JSONFileStore::kMaxDocumentBytes, error);
    if (!text) return;
    struct Begun {
        HotFolderProcessedEntry entry;
        std::filesystem::path output;
        std::optional<FileIdentity> previous;
    };
    std::map<ConversionKey, Begun> begun;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view lineText = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const std::optional<Json> line = parseJson(lineText);
        if (!line || !line->is_object()) continue;
        try {
            ConversionKey key{requireString(*line, "folder"), requireString(*line, "name")};
            const HotFolderProcessedEntry entry = JsonCoding<HotFolderProcessedEntry>::decode(*line);
            if (const std::optional<std::string> output = optionalString(*line, "output")) {
                std::optional<FileIdentity> previous;
                if (const auto replaces = line->find("replaces"); replaces != line->end()) {
                    previous = FileIdentity{replaces->at("device").get<std::uint64_t>(),
                                            replaces->at("inode").get<std::uint64_t>()};
                }
                begun.insert_or_assign(std::move(key), Begun{entry, *output, previous});
            } else {
                document[key.first].insert_or_assign(key.second, entry);
                begun.erase(key);
            }
        } catch (const std::exception&) {
            continue;
        }
    }
    for (const auto& [key, conversion] : begun) {
        const std::optional<FileIdentity> now = identityOf(conversion.output);
        if (now && now != conversion.previous) document[key.first].insert_or_assign(key.second, conversion.entry);
    }
}

ProcessedDocument load() {
    ProcessedDocument document = JSONFileStore::load<ProcessedDocument>(kFilename).value_or(ProcessedDocument{});
    replayJournal(document);
    return document;
}

// Saves the table with the journal folded in; the journal then keeps only
// the notes of conversions still under way. Should the table's write fail,
// the journal stays whole.
void save(const ProcessedDocument& document) {
    const std::optional<FileIdentity> before = identityOf(JSONFileStore::folder() / kFilename);
    JSONFileStore::save(document, kFilename);
    const std::optional<FileIdentity> after = identityOf(JSONFileStore::folder() / kFilename);
    if (!after || after == before) return;
    std::string underWay;
    for (const auto& [key, note] : conversionsUnderWay()) underWay += toCompactJson(note) + '\n';
    std::error_code error;
    if (underWay.empty()) {
        std::filesystem::remove(journalPath(), error);
    } else {
        writeFileAtomically(journalPath(), underWay, error);
    }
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
    save(document);
    return result;
}

void remove(const std::string& hotFolderID) {
    const std::lock_guard guard(lock());
    std::erase_if(conversionsUnderWay(), [&](const auto& note) { return note.first.first == hotFolderID; });
    ProcessedDocument document = load();
    if (document.erase(hotFolderID) > 0) save(document);
}

void beginConversion(const std::string& hotFolderID, const std::string& name, const HotFolderProcessedEntry& entry,
                     const std::filesystem::path& output) {
    const std::lock_guard guard(lock());
    Json note = journalLine(hotFolderID, name, entry);
    note["output"] = output.string();
    if (const std::optional<FileIdentity> previous = identityOf(output)) {
        note["replaces"] = Json{{"device", previous->device}, {"inode", previous->inode}};
    }
    // Not flushed: it guards against the process being killed, which leaves
    // the system's buffers to be written; a power cut costs at most the
    // conversions then under way.
    append(note);
    conversionsUnderWay().emplace(ConversionKey{hotFolderID, name}, std::move(note));
}

void endConversion(const std::string& hotFolderID, const std::string& name, const HotFolderProcessedEntry& entry,
                   bool converted) {
    FileDescriptor written;
    {
        const std::lock_guard guard(lock());
        auto& underWay = conversionsUnderWay();
        const auto it = underWay.find(ConversionKey{hotFolderID, name});
        if (it == underWay.end()) return;  // the hot folder was removed meanwhile
        underWay.erase(it);
        if (converted) written = append(journalLine(hotFolderID, name, entry));
    }
    // Should a save fold the line into the table meanwhile, the table is
    // flushed by its own write.
    if (written) ::fdatasync(written.get());
}

}  // namespace HotFolderProcessedStore
}  // namespace tessvane
