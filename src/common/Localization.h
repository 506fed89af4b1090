#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessvane {

// Texts shown to users are looked up by key in the table of the interface
// language. A key the table lacks comes back as the key itself, and callers
// that own a French default then use that default: French is the language
// the product is written in, so it is always complete.
class Localization {
public:
    // The language identifiers a table exists for ("fr", "en-US", ...).
    static std::vector<std::string> availableLanguages();

    // Chooses the table used by every later lookup in the process. An unknown
    // identifier, or none, leaves only the French defaults.
    static void setLanguage(std::optional<std::string> identifier);
    static std::optional<std::string> language();

    // Maps a POSIX locale name or a language tag ("pt_BR.UTF-8", "zh-TW",
    // "en") to one of the available identifiers.
    static std::optional<std::string> matchLanguage(std::string_view localeName);

    // The language the user's environment asks for: LANGUAGE (a list), then
    // LC_ALL, LC_MESSAGES and LANG.
    static std::optional<std::string> languageFromEnvironment();

    // The table's text for key, or the key itself.
    static std::string string(std::string_view key);

    // The table's text for key, else frenchDefault, with each "%@" replaced
    // by the next argument in order and each "%N$@" by the N-th (from 1), so
    // that a language can put the arguments in its own order.
    static std::string format(std::string_view key, std::string_view frenchDefault,
                              std::initializer_list<std::string_view> arguments = {});

    // The raw keys of one table, for consistency checks.
    static std::vector<std::string> keys(std::string_view language);
};

}  // namespace tessvane
