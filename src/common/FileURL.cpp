/*
 * Converts between filesystem paths and file URLs. fileURLFromPath makes the path absolute and
 * lexically normal, percent-encodes each byte outside a fixed set and marks folders with a
 * trailing slash. pathFromFileURL checks the scheme and host, cuts any query or fragment, decodes
 * through percentDecoded and refuses any NUL. Both drop a trailing slash from anything but the
 * root.
 */
#include "common/FileURL.h"

#include <cctype>
#include <cstring>

namespace tessvane {
namespace {

bool isPathSafe(unsigned char c) {
    return std::isalnum(c) || std::strchr("!$&'()*+,-./:;=@_~", c) != nullptr;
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
        // A '%' needs two characters after it: "%4" at the end fails, while "a%2Fb" decodes to
        // "a/b".
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high << 4 | low));
        i += 2;
    }
    return out;
}

std::string fileURLFromPath(const std::filesystem::path& path, bool isDirectory) {
    std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    if (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    std::string url = "file://";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : absolute) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != 0 && isPathSafe(c)) {
            url.push_back(ch);
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 0xF]);
        }
    }
    if (isDirectory && url.back() != '/') url.push_back('/');
    return url;
}

std::optional<std::filesystem::path> pathFromFileURL(std::string_view url) {
    constexpr std::string_view kScheme = "file://";
    if (url.size() < kScheme.size()) return std::nullopt;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
    }
    url.remove_prefix(kScheme.size());
    // Only an empty host or "localhost" passes; the latter is cut down to its slash, and any other
    // host fails the next test.
    if (url.starts_with("localhost/")) url.remove_prefix(std::string_view("localhost").size());
    if (url.empty() || url.front() != '/') return std::nullopt;

    // Query and fragment are cut before decoding, so an encoded %3F or %23 stays part of the path.
    url = url.substr(0, url.find_first_of("?#"));
    std::optional<std::string> path = percentDecoded(url);
    // No path holds a NUL, escaped or not; one taken in here would be
    // written back as %00, which is refused, and the whole stored list
    // would read as damaged from then on.
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    if (path->size() > 1 && path->back() == '/') path->pop_back();
    return std::filesystem::path(*path);
}

}  // namespace tessvane
