#include "app/core/LocalAPIRequestReader.h"

#include "common/FileURL.h"
#include "common/Text.h"

#include <charconv>
#include <limits>
#include <vector>

namespace tessvane {
namespace {

constexpr std::string_view kTerminator = "\r\n\r\n";

std::string_view trimmed(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Header names are ASCII: no locale, no Unicode folding.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

}  // namespace

std::string percentDecodedText(std::string_view text) {
    // Decoded bytes must still be text; otherwise the component is kept as
    // it came.
    const std::optional<std::string> decoded = percentDecoded(text);
    return decoded && isValidUTF8(*decoded) ? *decoded : std::string(text);
}

std::pair<std::string, std::map<std::string, std::string>> splitQuery(std::string_view target) {
    std::map<std::string, std::string> query;
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) return {std::string(target), query};
    for (const std::string_view piece : split(target.substr(mark + 1), "&")) {
        if (piece.empty()) continue;
        std::vector<std::string_view> parts;
        const std::size_t equals = piece.find('=');
        for (const std::string_view part :
             {piece.substr(0, equals), equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1)}) {
            if (!part.empty()) parts.push_back(part);
        }
        if (parts.empty()) continue;
        query[percentDecodedText(parts[0])] = parts.size() > 1 ? percentDecodedText(parts[1]) : std::string();
    }
    return {std::string(target.substr(0, mark)), query};
}

namespace {

// One Content-Length value: optional sign then digits. Digits beyond the
// 64-bit range still say "more than any limit" (or less, with a minus):
// reading them as 0 would drop the body and hide that it was too large.
std::int64_t singleContentLength(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
    }
    std::int64_t value = 0;
    // The magnitude of INT64_MIN does not fit the positive range: parse with
    // the sign attached.
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error == std::errc::result_out_of_range) {
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    if (error != std::errc() || end != signedText.data() + signedText.size()) return 0;
    return value;
}

}  // namespace

std::optional<std::int64_t> contentLengthValue(std::string_view text) {
    // A length sent twice arrives as a list. The same value repeated is
    // still one length; two different ones leave the body's end unknown.
    const std::vector<std::string_view> values = split(text, ",");
    const std::string_view first = trimmed(values.front());
    for (const std::string_view value : values) {
        if (trimmed(value) != first) return std::nullopt;
    }
    return singleContentLength(first);
}

LocalAPIRequestReader::Outcome LocalAPIRequestReader::feed(std::string_view bytes) {
    if (m_outcome != Outcome::needMore || bytes.empty()) return m_outcome;
    m_buffer.append(bytes);
    if (m_inBody) return m_outcome = checkBody();
    // The terminator may straddle the previous chunk.
    const std::size_t searchFrom = m_buffer.size() - bytes.size() >= 3 ? m_buffer.size() - bytes.size() - 3 : 0;
    const std::size_t terminator = m_buffer.find(kTerminator, searchFrom);
    if (m_buffer.size() > kMaxHeaderBytes) return m_outcome = Outcome::malformed;
    if (terminator == std::string::npos) return m_outcome;
    return m_outcome = parseHeader(terminator);
}

LocalAPIRequestReader::Outcome LocalAPIRequestReader::finish() {
    if (m_outcome != Outcome::needMore) return m_outcome;
    if (m_inBody && static_cast<std::int64_t>(m_buffer.size()) >= m_contentLength) return m_outcome = checkBody();
    return m_outcome = Outcome::malformed;
}

LocalAPIRequestReader::Outcome LocalAPIRequestReader::parseHeader(std::size_t terminator) {
    const std::string_view header = std::string_view(m_buffer).substr(0, terminator);
    if (!isValidUTF8(header)) return Outcome::malformed;
    const std::vector<std::string_view> lines = split(header, "\r\n");
    // Runs of spaces count as one: no part of the request line is empty.
    std::vector<std::string_view> requestLine = split(lines.front(), " ");
    std::erase_if(requestLine, [](std::string_view part) { return part.empty(); });
    if (requestLine.size() < 2) return Outcome::malformed;
    m_request.method = std::string(requestLine[0]);
    auto [path, query] = splitQuery(requestLine[1]);
    m_request.path = std::move(path);
    m_request.query = std::move(query);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = asciiLowercased(trimmed(lines[i].substr(0, colon)));
        const std::string_view value = trimmed(lines[i].substr(colon + 1));
        // A repeated field is the list of its values, in order. Keeping only
        // the last would let a wrong token through when a good one follows
        // it, and hide two lengths that disagree.
        const auto [field, added] = m_request.headers.try_emplace(name, value);
        if (!added) (field->second += ", ").append(value);
    }
    const auto length = m_request.headers.find("content-length");
    const std::optional<std::int64_t> contentLength =
        length == m_request.headers.end() ? 0 : contentLengthValue(length->second);
    if (!contentLength || *contentLength < 0) return Outcome::malformed;
    m_contentLength = *contentLength;
    if (m_contentLength > kMaxBodyBytes) return Outcome::payloadTooLarge;
    m_buffer.erase(0, terminator + kTerminator.size());
    m_inBody = true;
    return checkBody();
}

LocalAPIRequestReader::Outcome LocalAPIRequestReader::checkBody() {
    if (static_cast<std::int64_t>(m_buffer.size()) < m_contentLength) return Outcome::needMore;
    // Bytes beyond the declared length (a pipelined request) are dropped.
    m_buffer.resize(static_cast<std::size_t>(m_contentLength));
    m_request.body = std::move(m_buffer);
    m_buffer.clear();
    return Outcome::request;
}

}  // namespace tessvane
