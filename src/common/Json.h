#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessvane {

// Insertion-ordered so that stored records keep their field order on disk.
using Json = nlohmann::ordered_json;

// Raised while turning a value into JSON text (a NaN or infinite number has
// no JSON form) or a JSON value into a record (missing key, wrong type).
class JsonCodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One line, no blanks, "/" written as "\/", whole numbers without a fraction.
// Bytes of a string that are not UTF-8 are written as "\udcXX" (the byte
// XX as a lone low surrogate), so the text always parses.
// Throws JsonCodingError for non-finite numbers.
std::string toCompactJson(const Json& value);

// The compact form with every object's keys sorted by their UTF-8 bytes.
std::string toCompactSortedJson(const Json& value);

// Two-space indentation, " : " between key and value, keys sorted by their
// UTF-8 bytes; same escaping and numbers as the compact form.
std::string toPrettySortedJson(const Json& value);

// Parses a whole document; nothing on any syntax error (including invalid
// UTF-8 and trailing garbage).
std::optional<Json> parseJson(std::string_view text);

// Stored dates are seconds since 2001-01-01T00:00:00Z.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point dateFromSecondsSinceReferenceDate(double seconds);

// Field readers for decoders: they throw JsonCodingError when the key is
// missing (required ones) or holds the wrong type.
const Json& requireField(const Json& object, std::string_view key);
std::string requireString(const Json& object, std::string_view key);
double requireNumber(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);

}  // namespace tessvane
