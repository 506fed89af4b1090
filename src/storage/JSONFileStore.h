#pragma once

#include "common/Json.h"

#include <filesystem>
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
namespace JSONFileStore {

// Documents larger than this are treated as damaged rather than read.
inline constexpr std::uint64_t kMaxDocumentBytes = 64ull << 20;

// The storage folder, fixed on first use for the life of the process.
const std::filesystem::path& folder();

void saveDocument(const Json& document, std::string_view filename);
std::optional<Json> loadDocument(std::string_view filename);

template <class T>
void save(const T& value, std::string_view filename) {
    Json document;
    try {
        document = JsonCoding<T>::encode(value);
    } catch (const std::exception&) {
        return;
    }
    saveDocument(document, filename);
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
