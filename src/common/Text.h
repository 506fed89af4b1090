#pragma once

#include <cstddef>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessvane {

// Equal when they differ only in letter case, under Unicode full case
// folding ("Été" matches "éTÉ", "Straße" matches "STRASSE"); accents,
// blanks and punctuation still count.
bool caseInsensitiveEqual(std::string_view a, std::string_view b);

// Full Unicode lower-casing, independent of the user's locale.
std::string lowercased(std::string_view text);

// The length of the well-formed UTF-8 sequence at the start of text, or 0
// when its first byte does not start one (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text);
// Whether the whole text is well-formed UTF-8.
bool isValidUTF8(std::string_view text);

// The longest start of text that holds at most maxBytes bytes and ends at
// a boundary between user-perceived characters (an accented letter or an
// emoji sequence is never split). Text that is not valid UTF-8 is cut
// between code points, or between bytes where it has none.
std::string_view prefixAtCharacterBoundary(std::string_view text, std::size_t maxBytes);

// Removes Unicode white space and line breaks from both ends.
std::string trimmedWhitespace(std::string_view text);

// A byte count for people, as the user's locale writes it: decimal units
// (1 kB = 1000 bytes), no decimals below a megabyte, one for megabytes and
// two from gigabytes up ("1,2 Mo" in French, "1.2 MB" in English).
std::string formatByteCount(std::int64_t bytes);

// Same, in an explicit ICU locale ("fr_FR", "en_US").
std::string formatByteCount(std::int64_t bytes, const char* localeName);

// The locale the user's environment asks for number formatting
// (LC_ALL, LC_NUMERIC, then LANG), as an ICU locale name.
std::string numericLocaleFromEnvironment();

// The order a file browser shows names in: letter case ignored, runs of
// digits compared as numbers ("img2" before "img10"), the rest by the rules
// of the user's locale (LC_ALL, LC_COLLATE, then LANG). Copies share one
// collator, which only ever compares once set up.
class FileBrowserOrder {
public:
    FileBrowserOrder();
    explicit FileBrowserOrder(const char* localeName);

    // True when a comes strictly before b; names that compare equal keep
    // their order in a stable sort.
    bool operator()(std::string_view a, std::string_view b) const;

private:
    struct Collator;
    std::shared_ptr<const Collator> m_collator;
};

}  // namespace tessvane
