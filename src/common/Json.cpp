/*
 * Turns nlohmann ordered_json values into JSON text, parses text back, converts stored dates and
 * reads typed fields for decoders. writeCompact and writePretty walk containers recursively and
 * pass every leaf to writeScalar, which sends strings to writeString and floating-point numbers to
 * writeDouble; every writer appends to one caller-owned string. Pretty output always sorts object
 * keys, while compact output sorts them only when asked and otherwise keeps insertion order. The
 * field readers report failures as JsonCodingError with a "key: reason" message built by missing.
 */
#include "common/Json.h"

#include "common/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace tessvane {
namespace {

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z.
constexpr double kReferenceDateOffset = 978307200.0;

// Only ASCII bytes go through the switch below; valid multi-byte UTF-8 is copied unchanged, and
// "/" becomes "\/" as the header's compact form promises.
void writeString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // File names are bytes, not always UTF-8. A byte that is not part
            // of a well-formed sequence becomes the lone surrogate U+DC00 + byte,
            // the usual POSIX convention (Python's "surrogateescape"), so the
            // text stays valid JSON and the original bytes can be recovered.
            const size_t length = utf8SequenceLength(text.substr(i));
            if (length == 0) {
                out += "\\udc";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

// Whole values below 1e15 in magnitude fit a long long exactly and print as integers, so 3.0 gives
// "3". Fractions and larger values use the shortest to_chars form, so 2.5 gives "2.5" and 1e15
// gives "1e+15".
void writeDouble(std::string& out, double value) {
    if (!std::isfinite(value)) throw JsonCodingError("non-finite number");
    char buffer[64];
    // Whole numbers read better without ".0", and every JSON reader takes them.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
        out.append(buffer, result.ptr);
        // Converting -0.0 to an integer loses its sign. The '-' goes before the "0" that was just
        // appended, so the output is "-0".
        if (value == 0 && std::signbit(value)) out.insert(out.end() - 1, '-');
        return;
    }
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Integers print through std::to_string and never reach writeDouble, so they keep full 64-bit
// precision. Arrays, objects and binary values land in the default case and throw.
void writeScalar(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: writeDouble(out, value.get<double>()); break;
    case Json::value_t::string: writeString(out, value.get_ref<const std::string&>()); break;
    default: throw JsonCodingError("unsupported JSON value");
    }
}

// Keys are gathered as pointers into the const object, so sorting them copies no strings. Unsorted
// output follows ordered_json's insertion order.
void writeCompact(std::string& out, const Json& value, bool sortKeys) {
    if (value.is_object()) {
        std::vector<const std::string*> keys;
        keys.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
        // std::string's operator< compares chars as unsigned values, which gives the UTF-8 byte
        // order described in the header.
        if (sortKeys) std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
        out.push_back('{');
        bool first = true;
        for (const std::string* key : keys) {
            if (!first) out.push_back(',');
            first = false;
            writeString(out, *key);
            out.push_back(':');
            writeCompact(out, value.at(*key), sortKeys);
        }
        out.push_back('}');
    } else if (value.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            writeCompact(out, element, sortKeys);
        }
        out.push_back(']');
    } else {
        writeScalar(out, value);
    }
}

// depth is the nesting level of value. Members are indented (depth + 1) * 2 spaces and the closing
// bracket depth * 2. For example, {"b":1,"a":[]} at depth 0 becomes "{\n  \"a\" : [],\n  \"b\" :
// 1\n}". Empty containers stay on one line, and no newline follows the last bracket.
void writePretty(std::string& out, const Json& value, int depth) {
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string closingIndent(static_cast<size_t>(depth) * 2, ' ');
    if (value.is_object()) {
        if (value.empty()) { out += "{}"; return; }
        std::vector<std::string> keys;
        for (const auto& item : value.items()) keys.push_back(item.key());
        std::sort(keys.begin(), keys.end());
        out += "{\n";
        for (size_t i = 0; i < keys.size(); ++i) {
            out += indent;
            writeString(out, keys[i]);
            out += " : ";
            writePretty(out, value.at(keys[i]), depth + 1);
            out += i + 1 < keys.size() ? ",\n" : "\n";
        }
        out += closingIndent + "}";
    } else if (value.is_array()) {
        if (value.empty()) { out += "[]"; return; }
        out += "[\n";
        for (size_t i = 0; i < value.size(); ++i) {
            out += indent;
            writePretty(out, value[i], depth + 1);
            out += i + 1 < value.size() ? ",\n" : "\n";
        }
        out += closingIndent + "]";
    } else {
        writeScalar(out, value);
    }
}

// Because it is noreturn, callers can end a failing branch with it and need no return afterwards.
// The message reads, for example, "name: not a string".
[[noreturn]] void missing(std::string_view key, std::string_view what) {
    throw JsonCodingError(std::string(key) + ": " + std::string(what));
}

}  // namespace

std::string toCompactJson(const Json& value) {
    std::string out;
    writeCompact(out, value, false);
    return out;
}

std::string toCompactSortedJson(const Json& value) {
    std::string out;
    writeCompact(out, value, true);
    return out;
}

std::string toPrettySortedJson(const Json& value) {
    std::string out;
    writePretty(out, value, 0);
    return out;
}

// With no callback and exceptions turned off, nlohmann returns a discarded value instead of
// throwing. For example, "{} x" gives nullopt because of the trailing text.
std::optional<Json> parseJson(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// 2001-01-01T00:00:00Z maps to 0 and the Unix epoch maps to -978307200.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    return duration_cast<duration<double>>(time.time_since_epoch()).count() - kReferenceDateOffset;
}

// duration_cast truncates the double toward zero to the clock's tick size.
std::chrono::system_clock::time_point dateFromSecondsSinceReferenceDate(double seconds) {
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(duration<double>(seconds + kReferenceDateOffset)));
}

// A non-object is rejected before find is called. The returned reference points into object and is
// valid only while object lives.
const Json& requireField(const Json& object, std::string_view key) {
    if (!object.is_object()) throw JsonCodingError("expected an object");
    const auto it = object.find(key);
    if (it == object.end()) missing(key, "missing");
    return *it;
}

std::string requireString(const Json& object, std::string_view key) {
    const Json& field = requireField(object, key);
    if (!field.is_string()) missing(key, "not a string");
    return field.get<std::string>();
}

// Signed, unsigned and floating-point fields are all accepted and converted to double.
double requireNumber(const Json& object, std::string_view key) {
    const Json& field = requireField(object, key);
    if (!field.is_number()) missing(key, "not a number");
    return field.get<double>();
}

// An explicit null counts as absent, so both {} and {"k":null} give nullopt. A present value of
// any other wrong type still throws.
std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    if (!object.is_object()) throw JsonCodingError("expected an object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) missing(key, "not a string");
    return it->get<std::string>();
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    if (!object.is_object()) throw JsonCodingError("expected an object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) missing(key, "not a boolean");
    return it->get<bool>();
}

}  // namespace tessvane
