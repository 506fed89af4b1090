#pragma once

#include "common/Json.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tessvane {

// How a stored record turns into JSON and back. Specialise for each record;
// decode throws (JsonCodingError or nlohmann's errors) on anything invalid.
template <class T>
struct JsonCoding;

template <class T>
struct JsonCoding<std::vector<T>> {
    static Json encode(const std::vector<T>& values) {
        Json array = Json::array();
        for (const T& value : values) array.push_back(JsonCoding<T>::encode(value));
        return array;
    }
    static std::vector<T> decode(const Json& json) {
        if (!json.is_array()) throw JsonCodingError("expected an array");
        std::vector<T> values;
        values.reserve(json.size());
        for (const Json& element : json) values.push_back(JsonCoding<T>::decode(element));
        return values;
    }
};

// The one persistence mechanism: each saved list or table is a whole JSON
// document in the storage folder shared by the app and tessvane-cli. It never
// reports failure: a missing or damaged document reads as nothing, a failed
// write leaves the old document in place.
//
// A damaged document is never simply lost: before a save replaces a document
// that exists but cannot be read back as its type (a hand edit with a
// trailing comma, a file from a newer version), the store keeps its bytes
// beside it as "<name>.damaged-<UTC time>", once per damaged version. When
// that copy cannot be made, the save does not happen.
namespace JSONFileStore {

// Documents larger than this are treated as damaged rather than read.
inline constexpr std::uint64_t kMaxDocumentBytes = 64ull << 20;

// The storage folder, fixed on first use for the life of the process.
const std::filesystem::path& folder();

// Whether a stored document reads back as the caller's type.
using DocumentCheck = std::function<bool(const Json&)>;

// Writes the document; returns the path of the damaged predecessor's copy
// when one had to be kept, so that a caller with a user in front of it can
// say so.
std::optional<std::filesystem::path> saveDocument(const Json& document, std::string_view filename,
                                                  const DocumentCheck& isReadable);
std::optional<Json> loadDocument(std::string_view filename);

template <class T>
std::optional<std::filesystem::path> save(const T& value, std::string_view filename) {
    Json document;
    try {
        document = JsonCoding<T>::encode(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return saveDocument(document, filename, [](const Json& stored) {
        try {
            JsonCoding<T>::decode(stored);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
}

// The whole document or nothing: one bad element rejects the lot.
template <class T>
std::optional<T> load(std::string_view filename) {
    const std::optional<Json> document = loadDocument(filename);
    if (!document) return std::nullopt;
    try {
        return JsonCoding<T>::decode(*document);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace JSONFileStore
}  // namespace tessvane
