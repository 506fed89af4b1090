#include "app/core/LocalAPIRequestReader.h"

#include <charconv>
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

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Strict UTF-8, as a decoder that refuses the header block would check it:
// no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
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

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Decoded bytes must still be text.
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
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
        const auto decode = [](std::string_view text) { return percentDecoded(text).value_or(std::string(text)); };
        query[decode(parts[0])] = parts.size() > 1 ? decode(parts[1]) : std::string();
    }
    return {std::string(target.substr(0, mark)), query};
}

std::int64_t contentLengthValue(std::string_view text) {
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
    if (error != std::errc() || end != signedText.data() + signedText.size()) return 0;
    return value;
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
    const std::vector<std::string_view> requestLine = split(lines.front(), " ");
    if (requestLine.size() < 2) return Outcome::malformed;
    m_request.method = std::string(requestLine[0]);
    auto [path, query] = splitQuery(requestLine[1]);
    m_request.path = std::move(path);
    m_request.query = std::move(query);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        m_request.headers[lowercased(trimmed(lines[i].substr(0, colon)))] = std::string(trimmed(lines[i].substr(colon + 1)));
    }
    const auto length = m_request.headers.find("content-length");
    m_contentLength = length == m_request.headers.end() ? 0 : contentLengthValue(length->second);
    if (m_contentLength < 0) return Outcome::malformed;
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
