/*
 * Keeps translation tables parsed once from embedded JSON texts, plus a process-wide pointer to
 * the active table. tables() parses on first use through a function-local static and never changes
 * afterwards, so the map entry that g_active points to stays valid for the rest of the process.
 * setLanguage moves that pointer; string and format read it; matchLanguage and
 * languageFromEnvironment turn locale names into identifiers and return only those that have a
 * table.
 */
#include "common/Localization.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace tessvane {
namespace detail {
const std::vector<std::pair<std::string_view, std::string_view>>& embeddedTranslations();
}

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// A text that fails to parse or is not an object still gets an empty table, so its language is
// listed but every lookup falls back. Non-string values are dropped. If a language appears twice,
// emplace keeps the first table.
const std::map<std::string, Table, std::less<>>& tables() {
    static const auto parsed = [] {
        std::map<std::string, Table, std::less<>> result;
        for (const auto& [language, text] : detail::embeddedTranslations()) {
            Table table;
            const auto document = nlohmann::json::parse(text, nullptr, false);
            if (document.is_object()) {
                for (const auto& [key, value] : document.items()) {
                    if (value.is_string()) table.emplace(key, value.get<std::string>());
                }
            }
            result.emplace(std::string(language), std::move(table));
        }
        return result;
    }();
    return parsed;
}

// Set once at start-up and read from any thread afterwards.
std::atomic<const std::pair<const std::string, Table>*> g_active{nullptr};

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

// The identifiers come out in std::map order, which is sorted by name.
std::vector<std::string> Localization::availableLanguages() {
    std::vector<std::string> result;
    for (const auto& entry : tables()) result.push_back(entry.first);
    return result;
}

// An unknown identifier clears the pointer exactly as no identifier does.
void Localization::setLanguage(std::optional<std::string> identifier) {
    if (!identifier) {
        g_active.store(nullptr);
        return;
    }
    const auto& all = tables();
    const auto it = all.find(*identifier);
    g_active.store(it == all.end() ? nullptr : &*it);
}

std::optional<std::string> Localization::language() {
    const auto* active = g_active.load();
    if (!active) return std::nullopt;
    return active->first;
}

// Tags are split at "-". "zh-Hant-TW" gives parts {"zh","hant","tw"}, and a trailing "-" adds an
// empty last part. The has lambda searches only the subtags after the language.
std::optional<std::string> Localization::matchLanguage(std::string_view localeName) {
    // "pt_BR.UTF-8@euro" -> language "pt", region "br"; "zh-Hant-TW" keeps its script.
    std::string name(localeName.substr(0, localeName.find_first_of(".@")));
    std::replace(name.begin(), name.end(), '_', '-');
    name = lowerAscii(name);
    if (name.empty() || name == "c" || name == "posix") return std::nullopt;

    std::vector<std::string> parts;
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find('-', start), name.size());
        parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    const std::string& lang = parts[0];
    auto has = [&](std::string_view subtag) {
        return std::find(parts.begin() + 1, parts.end(), subtag) != parts.end();
    };

    std::optional<std::string> match;
    if (lang == "en") {
        // A bare "en", or any other region, maps to "en-US".
        const bool british = has("gb") || has("uk") || has("ie") || has("au") || has("nz");
        match = british ? "en-GB" : "en-US";
    } else if (lang == "es") {
        // A bare "es" or "es-ES" maps to "es-ES"; any other subtag, such as "es-mx", maps to
        // "es-419".
        match = (parts.size() == 1 || has("es")) ? "es-ES" : "es-419";
    } else if (lang == "pt") {
        match = has("br") ? "pt-BR" : "pt-PT";
    } else if (lang == "zh") {
        // A script or one of these regions selects traditional characters; "zh-CN" or a bare "zh"
        // maps to "zh-Hans".
        const bool traditional = has("hant") || has("tw") || has("hk") || has("mo");
        match = traditional ? "zh-Hant" : "zh-Hans";
    } else if (lang == "fr" || lang == "it" || lang == "de" || lang == "ru" || lang == "hi" ||
               lang == "ja" || lang == "ko") {
        match = lang;
    }
    // Languages not listed above leave match empty. A chosen identifier that has no table also
    // gives nullopt.
    if (match && !tables().contains(*match)) return std::nullopt;
    return match;
}

// LANGUAGE entries are tried left to right, and entries that do not match are skipped. With
// "eo:de" and a "de" table, the result is "de". Among the LC variables, the first non-empty one
// decides even when it matches nothing; later ones are not read.
std::optional<std::string> Localization::languageFromEnvironment() {
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            if (auto match = matchLanguage(rest.substr(0, colon))) return match;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(variable); value && *value) {
            return matchLanguage(value);
        }
    }
    return std::nullopt;
}

// Returning the key itself lets callers spot a missing entry by comparing the result with the key,
// as format does.
std::string Localization::string(std::string_view key) {
    if (const auto* active = g_active.load()) {
        const auto it = active->second.find(key);
        if (it != active->second.end()) return it->second;
    }
    return std::string(key);
}

// Walks the pattern once. A sequential "%@" takes the next argument, and a positional "%N$@" does
// not advance that counter. With pattern "%2$@ de %1$@" and arguments ("a","b"), the result is "b
// de a". A '%' that starts neither form, or that refers to an argument that does not exist, is
// copied literally.
std::string Localization::format(std::string_view key, std::string_view frenchDefault,
                                 std::initializer_list<std::string_view> arguments) {
    std::string pattern = string(key);
    // A translation identical to its key cannot be told apart from a missing one, so the French
    // default replaces it too.
    if (pattern == key) pattern = std::string(frenchDefault);

    std::string out;
    out.reserve(pattern.size());
    auto next = arguments.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out.push_back(pattern[i]);
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '@' && next != arguments.end()) {
            out.append(*next++);
            ++i;
            continue;
        }
        // "%2$@": the second argument, wherever the language puts it.
        size_t digits = i + 1;
        size_t number = 0;
        // Stopping at i + 3 reads at most two digits, so N can be 1 to 99.
        while (digits < pattern.size() && digits < i + 3 && pattern[digits] >= '0' && pattern[digits] <= '9') {
            number = number * 10 + static_cast<size_t>(pattern[digits] - '0');
            ++digits;
        }
        // The check digits + 1 < size makes sure both '$' and '@' exist before they are read.
        if (digits > i + 1 && digits + 1 < pattern.size() && pattern[digits] == '$' && pattern[digits + 1] == '@' &&
            number >= 1 && number <= arguments.size()) {
            out.append(*(arguments.begin() + (number - 1)));
            i = digits + 1;
            continue;
        }
        out.push_back(pattern[i]);
    }
    return out;
}

// Keys come out sorted. An unknown language gives an empty list.
std::vector<std::string> Localization::keys(std::string_view language) {
    std::vector<std::string> result;
    const auto& all = tables();
    if (const auto it = all.find(language); it != all.end()) {
        for (const auto& entry : it->second) result.push_back(entry.first);
    }
    return result;
}

}  // namespace tessvane
