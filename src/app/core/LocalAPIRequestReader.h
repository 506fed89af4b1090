#pragma once

#include "app/core/LocalAPIMessage.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessvane {

// Reads one HTTP/1.1 request from the bytes of a connection as they arrive.
// Hostile input is the normal case: a header block is never buffered beyond
// 1 MiB, and a declared body over 8 MiB is refused as soon as the header
// says so, before any of it is read. The deadline is the caller's.
class LocalAPIRequestReader {
public:
    static constexpr std::size_t kMaxHeaderBytes = 1'048'576;
    static constexpr std::int64_t kMaxBodyBytes = 8'388'608;

    enum class Outcome { needMore, request, malformed, payloadTooLarge };

    // Takes the next bytes received. Once an outcome other than needMore has
    // been given, further bytes are ignored.
    Outcome feed(std::string_view bytes);
    // The peer finished sending (or the connection failed).
    Outcome finish();

    // The request, after Outcome::request.
    LocalAPIRequest takeRequest() { return std::move(m_request); }

private:
    Outcome parseHeader(std::size_t terminator);
    Outcome checkBody();

    Outcome m_outcome = Outcome::needMore;
    bool m_inBody = false;
    std::string m_buffer;  // the header block, then the body bytes
    std::int64_t m_contentLength = 0;
    LocalAPIRequest m_request;
};

// The target split into its path and its query parameters: pieces between
// "&", each split at its first "=", empty pieces and sub-pieces dropped,
// keys and values percent-decoded independently ("+" stays "+"), a later
// key replacing an earlier one.
std::pair<std::string, std::map<std::string, std::string>> splitQuery(std::string_view target);

// Percent-decoded text; the text unchanged when an escape is invalid or the
// decoded bytes are not UTF-8.
std::string percentDecodedText(std::string_view text);

// Content-Length as the server reads it: optional sign then digits, a value
// past the 64-bit range saturating at its end; anything else reads as 0. A
// list of values (the field sent more than once) is that value when all
// agree, nothing when they differ.
std::optional<std::int64_t> contentLengthValue(std::string_view text);

}  // namespace tessvane
