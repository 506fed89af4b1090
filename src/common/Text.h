#pragma once

#include <cstddef>

#include <cstdint>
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

}  // namespace tessvane
