#include "common/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessvane {
namespace {

TEST(Text, CaseInsensitiveEqualityIgnoresCaseOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"web", "WEB", true},       {"Été", "éTÉ", true},   {"Straße", "STRASSE", true},
        {"Ωmega", "ωMEGA", true},   {"ete", "été", false},  {"web", " web", false},
        {"web-1", "web_1", false},  {"", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(caseInsensitiveEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Text, LowerCasingIsFullUnicode) {
    EXPECT_EQ(lowercased("PHOTO.JPG"), "photo.jpg");
    EXPECT_EQ(lowercased("ÉTÉ ΣΟΦΙΑ"), "été σοφια");
    EXPECT_EQ(lowercased("İ"), "i\xCC\x87");  // dotted capital I keeps its dot as a combining mark
}

TEST(Text, TrimmingRemovesUnicodeBlanksAndLineBreaks) {
    EXPECT_EQ(trimmedWhitespace("  web \t\n"), "web");
    EXPECT_EQ(trimmedWhitespace("\u00A0\u2003Print\u3000"), "Print");
    EXPECT_EQ(trimmedWhitespace("a b"), "a b");
    EXPECT_EQ(trimmedWhitespace(" \n "), "");
}

std::string normaliseSpaces(std::string text) {
    // ICU separates number and unit with a no-break space in most locales.
    for (const std::string space : {"\u00A0", "\u202F"}) {
        for (size_t at; (at = text.find(space)) != std::string::npos;) text.replace(at, space.size(), " ");
    }
    return text;
}

TEST(Text, APrefixEndsBetweenCharacters) {
    const struct {
        std::string text;
        std::size_t maxBytes;
        std::string prefix;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"abc", 10, "abc"},
        {"\u00e9\u00e9\u00e9", 3, "\u00e9"},                     // two-byte letters
        {"e\u0301e\u0301", 5, "e\u0301"},                        // a letter and its combining accent stay together
        {"x\U0001F469\u200D\U0001F4BB", 10, "x"},                 // one emoji sequence of 11 bytes
        {"\xff\xfe\xc3\xa9", 3, "\xff\xfe"},                     // not UTF-8: whole code points still
        {"\u00e9", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prefixAtCharacterBoundary(c.text, c.maxBytes), c.prefix) << c.text << " " << c.maxBytes;
    }
}

TEST(Text, ByteCountsFollowTheLocale) {
    struct Case {
        std::int64_t bytes;
        const char* french;
        const char* english;
    };
    const Case cases[] = {
        {1, "1 octet", "1 byte"},
        {999, "999 octets", "999 bytes"},
        {1'000, "1 ko", "1 kB"},
        {45'678, "46 ko", "46 kB"},
        {999'600, "1 Mo", "1 MB"},
        {1'234'567, "1,2 Mo", "1.2 MB"},
        {3'456'789'012, "3,46 Go", "3.46 GB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normaliseSpaces(formatByteCount(c.bytes, "fr_FR")), c.french) << c.bytes;
        EXPECT_EQ(normaliseSpaces(formatByteCount(c.bytes, "en_US")), c.english) << c.bytes;
    }
}

TEST(Text, FileBrowserOrderIgnoresCaseAndReadsNumbers) {
    std::vector<std::string> names = {"img10.png", "Photo.png", "img2.png", "photo.jpg", "IMG1.png", "été.png", "zebra.png"};
    std::stable_sort(names.begin(), names.end(), FileBrowserOrder("fr_FR"));
    const std::vector<std::string> expected = {"été.png", "IMG1.png", "img2.png", "img10.png", "photo.jpg", "Photo.png", "zebra.png"};
    EXPECT_EQ(names, expected);

    // Names that differ only in letter case are equal: a stable sort keeps
    // them in the order they were listed.
    const FileBrowserOrder order("en_US");
    EXPECT_FALSE(order("A.png", "a.png"));
    EXPECT_FALSE(order("a.png", "A.png"));
}

}  // namespace
}  // namespace tessvane
