#include "storage/JSONFileStore.h"

#include "common/AtomicFile.h"
#include "common/Paths.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace tessvane::JSONFileStore {
namespace {

// "20261212T203000Z": sortable, and free of characters some file systems refuse.
std::string utcStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// A copy of this very damaged version already kept by an earlier save
// (whose own write then failed) is enough.
bool alreadyKept(const std::filesystem::path& document, const std::optional<std::string>& bytes) {
    if (!bytes) return false;
    const std::string prefix = document.filename().string() + ".damaged-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(document.parent_path(), error)) {
        if (!entry.path().filename().string().starts_with(prefix)) continue;
        std::error_code readError;
        const auto kept = readWholeFile(entry.path(), kMaxDocumentBytes, readError);
        if (kept && *kept == *bytes) return true;
    }
    return false;
}

// Keeps the damaged document under a new name. A hard link needs no room and
// keeps the bytes whatever their size; a copy serves where links do not.
std::optional<std::filesystem::path> keepDamagedCopy(const std::filesystem::path& document,
                                                     const std::optional<std::string>& bytes) {
    const std::string base = document.string() + ".damaged-" + utcStamp();
    for (int n = 1; n < 100; ++n) {
        const std::filesystem::path copy = n == 1 ? base : base + "-" + std::to_string(n);
        if (::link(document.c_str(), copy.c_str()) == 0) return copy;
        if (errno == EEXIST) continue;
        std::error_code error;
        if (bytes && !std::filesystem::exists(copy, error) && writeFileAtomically(copy, *bytes, error))
            return copy;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

const std::filesystem::path& folder() {
    static const std::filesystem::path value = storageFolder();
    return value;
}

std::optional<std::filesystem::path> saveDocument(const Json& document, std::string_view filename,
                                                  const DocumentCheck& isReadable) {
    std::string text;
    try {
        text = toCompactJson(document);
    } catch (const std::exception&) {
        return std::nullopt;  // nothing to write: the old document stays
    }
    std::error_code error;
    std::filesystem::create_directories(folder(), error);
    const std::filesystem::path path = folder() / filename;
    // A writer that was killed leaves its temporary behind; this is the one
    // place that writes here, so it is the one that tidies up.
    removeStaleTemporaries(folder());

    std::optional<std::filesystem::path> kept;
    std::error_code readError;
    const std::optional<std::string> existing = readWholeFile(path, kMaxDocumentBytes, readError);
    const bool absent = readError == std::errc::no_such_file_or_directory;
    const std::optional<Json> parsed = existing ? parseJson(*existing) : std::nullopt;
    if (!absent && !(parsed && isReadable(*parsed)) && !alreadyKept(path, existing)) {
        kept = keepDamagedCopy(path, existing);
        // Replacing the only copy of the user's data is worse than not saving.
        if (!kept) return std::nullopt;
    }
    writeFileAtomically(path, text, error);
    return kept;
}

std::optional<Json> loadDocument(std::string_view filename) {
    std::error_code error;
    const std::optional<std::string> text = readWholeFile(folder() / filename, kMaxDocumentBytes, error);
    if (!text) return std::nullopt;
    return parseJson(*text);
}

}  // namespace tessvane::JSONFileStore
