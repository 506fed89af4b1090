/*
 * Provides Unicode text helpers built on ICU and hand-written UTF-8 checks. Case comparison,
 * lower-casing and trimming convert UTF-8 to an ICU UnicodeString and back. Byte counts are scaled
 * to a decimal unit and formatted by ICU for a locale taken from the environment. FileBrowserOrder
 * wraps one shared, preconfigured collator. Locale names come from the first non-empty environment
 * variable, with codeset and modifier removed.
 */
#include "common/Text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace tessvane {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The first of the variables that is set, as an ICU locale name.
std::string localeFromEnvironment(std::initializer_list<const char*> variables) {
    // For example, "fr_FR.UTF-8@euro" gives "fr_FR". "C", "POSIX" or no set variable all give
    // "en_US_POSIX".
    for (const char* variable : variables) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        if (name == "C" || name == "POSIX") return "en_US_POSIX";
        return name;
    }
    return "en_US_POSIX";
}

}  // namespace

bool caseInsensitiveEqual(std::string_view a, std::string_view b) {
    return fromUtf8(a).caseCompare(fromUtf8(b), U_FOLD_CASE_DEFAULT) == 0;
}

// The root locale makes the result the same whatever the user's locale is, so locale-specific
// casing rules such as Turkish dotted i are not applied.
std::string lowercased(std::string_view text) {
    icu::UnicodeString value = fromUtf8(text);
    value.toLower(icu::Locale::getRoot());
    return toUtf8(value);
}

// Text that fits is returned whole. Example: with maxBytes 2, "e\xCC\x81" (e plus a combining
// acute) first backs up from the continuation byte at 2 to 1. Offset 1 is not a character
// boundary, and preceding(1) is 0, so the result is empty.
std::string_view prefixAtCharacterBoundary(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // First back to the start of a code point: ICU would take an offset
    // inside one for that start and look before it.
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // Only valid UTF-8 gets grapheme boundaries; anything else keeps the code-point cut made
    // above.
    if (isValidUTF8(text)) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> characters(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_SUCCESS(status) && characters) {
            characters->setText(utext, status);
            // Offsets into UTF-8 text are byte offsets.
            const auto limit = static_cast<int32_t>(end);
            const int32_t boundary = characters->isBoundary(limit) ? limit : characters->preceding(limit);
            utext_close(utext);
            // If the iterator finds no earlier boundary or fails, the code-point cut is used.
            if (U_SUCCESS(status) && boundary != icu::BreakIterator::DONE) {
                return text.substr(0, static_cast<std::size_t>(boundary));
            }
        } else if (utext) {
            utext_close(utext);
        }
    }
    return text.substr(0, end);
}

// Moves inward from both ends one code point at a time; text that is all blanks gives "".
std::string trimmedWhitespace(std::string_view text) {
    const icu::UnicodeString value = fromUtf8(text);
    auto isBlank = [](UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85; };
    int32_t start = 0;
    int32_t end = value.length();
    while (start < end && isBlank(value.char32At(start))) start = value.moveIndex32(start, 1);
    while (end > start) {
        const int32_t previous = value.moveIndex32(end, -1);
        if (!isBlank(value.char32At(previous))) break;
        end = previous;
    }
    return toUtf8(value.tempSubStringBetween(start, end));
}

std::string numericLocaleFromEnvironment() {
    return localeFromEnvironment({"LC_ALL", "LC_NUMERIC", "LANG"});
}

std::string formatByteCount(std::int64_t bytes) {
    return formatByteCount(bytes, numericLocaleFromEnvironment().c_str());
}

// Example: 1234567 bytes first scales to 1234.567 kB, which rounds to 1235 and is too large, so it
// moves to 1.234567 MB and prints with one decimal as "1.2 MB" in English. Petabytes is the last
// step, so larger counts stay in PB; the int64 maximum shows about 9223 PB.
std::string formatByteCount(std::int64_t bytes, const char* localeName) {
    using namespace icu::number;
    const icu::Locale locale(localeName);
    UErrorCode status = U_ZERO_ERROR;

    // Using the magnitude lets a negative count take the same path and unit as its absolute value.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    if (magnitude < 1000) {
        // Below a kilobyte the count is exact and reads as words ("12 octets").
        const auto text = NumberFormatter::withLocale(locale)
                              .unit(icu::MeasureUnit::getByte())
                              .unitWidth(UNUM_UNIT_WIDTH_FULL_NAME)
                              .formatInt(bytes, status)
                              .toString(status);
        return U_SUCCESS(status) ? toUtf8(text) : std::to_string(bytes) + " bytes";
    }

    struct Step {
        icu::MeasureUnit unit;
        int fractionDigits;
    };
    const Step steps[] = {
        {icu::MeasureUnit::getKilobyte(), 0}, {icu::MeasureUnit::getMegabyte(), 1},
        {icu::MeasureUnit::getGigabyte(), 2}, {icu::MeasureUnit::getTerabyte(), 2},
        {icu::MeasureUnit::getPetabyte(), 2},
    };
    double scaled = static_cast<double>(bytes) / 1000.0;
    size_t index = 0;
    for (; index + 1 < std::size(steps); ++index) {
        // Move up when rounding would show 1000 of this unit ("1 000 ko").
        const double factor = std::pow(10.0, steps[index].fractionDigits);
        // The test uses the value after rounding to this unit's own digits. 999600 bytes is 999.6
        // kB, which rounds to 1000, so it moves on to 0.9996 MB, which prints as "1 MB".
        if (std::round(std::fabs(scaled) * factor) / factor < 1000.0) break;
        scaled /= 1000.0;
    }
    const auto text = NumberFormatter::withLocale(locale)
                          .unit(steps[index].unit)
                          .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                          .precision(Precision::maxFraction(steps[index].fractionDigits))
                          .roundingMode(UNUM_ROUND_HALFUP)
                          .formatDouble(scaled, status)
                          .toString(status);
    return U_SUCCESS(status) ? toUtf8(text) : std::to_string(bytes) + " bytes";
}

// text must not be empty because the lead byte is read without a check. Leads 0x80–0xC1
// (continuations and overlong two-byte forms) and 0xF5 and above return 0. The narrowed
// second-byte ranges reject overlong E0 and F0 forms, surrogates after ED, and values above
// U+10FFFF after F4. For example, "\xED\xA0\x80" gives 0.
std::size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length is checked before any later byte is read, so a truncated sequence returns 0
    // instead of reading past the end.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// Hiding the ICU type behind this struct keeps ICU headers out of Text.h.
struct FileBrowserOrder::Collator {
    std::unique_ptr<icu::Collator> collator;
};

FileBrowserOrder::FileBrowserOrder() : FileBrowserOrder(localeFromEnvironment({"LC_ALL", "LC_COLLATE", "LANG"}).c_str()) {}

// If the named locale fails, the root collator is tried. If both fail, the pointer stays null and
// comparisons fall back to byte order. Strength and numeric collation are set only here, before
// the collator is shared as const.
FileBrowserOrder::FileBrowserOrder(const char* localeName) {
    auto made = std::make_shared<Collator>();
    UErrorCode status = U_ZERO_ERROR;
    made->collator.reset(icu::Collator::createInstance(icu::Locale(localeName), status));
    if (U_FAILURE(status) || !made->collator) {
        status = U_ZERO_ERROR;
        made->collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (made->collator) {
        // Secondary strength: accents still count, letter case does not.
        made->collator->setStrength(icu::Collator::SECONDARY);
        status = U_ZERO_ERROR;
        made->collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    m_collator = std::move(made);
}

// Only UCOL_LESS counts as before, so equal names give false both ways, as a strict weak ordering
// requires. A missing collator or a failed comparison falls back to plain byte order.
bool FileBrowserOrder::operator()(std::string_view a, std::string_view b) const {
    if (!m_collator || !m_collator->collator) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = m_collator->collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a < b;
    return result == UCOL_LESS;
}

// Empty text counts as valid. Each sequence is checked in turn, and the first malformed one makes
// the whole text invalid.
bool isValidUTF8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = utf8SequenceLength(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace tessvane
