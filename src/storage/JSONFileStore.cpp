#include "storage/JSONFileStore.h"

#include "common/AtomicFile.h"
#include "common/Paths.h"

namespace tessvane::JSONFileStore {

const std::filesystem::path& folder() {
    static const std::filesystem::path value = storageFolder();
    return value;
}

void saveDocument(const Json& document, std::string_view filename) {
    std::string text;
    try {
        text = toCompactJson(document);
    } catch (const std::exception&) {
        return;  // nothing to write: the old document stays
    }
    std::error_code error;
    std::filesystem::create_directories(folder(), error);
    writeFileAtomically(folder() / filename, text, error);
}

std::optional<Json> loadDocument(std::string_view filename) {
    std::error_code error;
    const std::optional<std::string> text = readWholeFile(folder() / filename, kMaxDocumentBytes, error);
    if (!text) return std::nullopt;
    return parseJson(*text);
}

}  // namespace tessvane::JSONFileStore
