/*
 * Checks how Localization looks up text: with no language chosen, string returns the key and
 * format fills the caller's French default, while a chosen table that has the key takes
 * precedence. Placeholders are %@ in order or %n$@ by number. It also checks that every language
 * carries exactly the French key set, that each key literal in the sources exists, and how POSIX
 * locale names map to supported languages.
 */
#include "common/Localization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace tessvane {
namespace {

class LocalizationTest : public ::testing::Test {
protected:
    // The language is process-wide state, so each test leaves it unset for the next one.
    void TearDown() override { Localization::setLanguage(std::nullopt); }
};

TEST_F(LocalizationTest, MissingKeysFallBackToTheFrenchDefaultWithPlaceholdersFilled) {
    Localization::setLanguage(std::nullopt);
    EXPECT_EQ(Localization::string("error.decodingFailed"), "error.decodingFailed");
    EXPECT_EQ(Localization::format("no.such.key", "Échec de l'encodage au format %@.", {"WebP"}),
              "Échec de l'encodage au format WebP.");
    // Plain %@ placeholders take the arguments in order; the third finds none and stays as
    // written.
    EXPECT_EQ(Localization::format("no.such.key", "%@ et %@ puis %@", {"a", "b"}), "a et b puis %@");
    // Numbered placeholders, in any order; one past the arguments or
    // malformed stays as written.
    EXPECT_EQ(Localization::format("no.such.key", "%2$@ de %1$@ (%3$@, %$@, 100%)", {"a", "b"}),
              "b de a (%3$@, %$@, 100%)");
}

TEST_F(LocalizationTest, TablesAreUsedWhenTheyHaveTheKey) {
    Localization::setLanguage("de");
    // A table that has the key wins over the French default.
    EXPECT_EQ(Localization::format("error.profileNotFoundFormat", "Profil introuvable : %@", {"Web"}),
              "Profil nicht gefunden: Web");
    // An unsupported code is not kept, which leaves no language chosen.
    Localization::setLanguage("xx");
    EXPECT_EQ(Localization::language(), std::nullopt);
}

TEST_F(LocalizationTest, EveryLanguageHasExactlyTheFrenchKeys) {
    const auto languages = Localization::availableLanguages();
    // Adding or removing a table changes this count.
    EXPECT_EQ(languages.size(), 15u);
    const auto french = Localization::keys("fr");
    ASSERT_FALSE(french.empty());
    for (const std::string& language : languages) {
        EXPECT_EQ(Localization::keys(language), french) << language;
    }
}

TEST_F(LocalizationTest, EveryKeyTheSourcesUseIsInTheTables) {
    // Keys are string literals of the form "area.name" in the areas below;
    // one that no table has would show as the key itself.
    const std::regex literal(
        R"re("((?:error|cli|settings|menu|row|drop|controls|import|common|sign|progress|quality|format|comparison|export|history|profiles|about)\.[A-Za-z.]+)")re");
    const auto french = Localization::keys("fr");
    const std::set<std::string> known(french.begin(), french.end());
    std::set<std::string> used;
    // The source tree is read through TESSVANE_SOURCE_DIR, so the sources must be present when the
    // test runs.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TESSVANE_SOURCE_DIR "/src")) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".cpp" && extension != ".h") continue;
        std::ifstream file(entry.path());
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it) {
            used.insert((*it)[1].str());
        }
    }
    // The lower bound catches a regex or path that silently matches nothing.
    EXPECT_GT(used.size(), 100u);
    for (const std::string& key : used) EXPECT_TRUE(known.contains(key)) << key;
}

TEST_F(LocalizationTest, LocaleNamesMapToSupportedLanguages) {
    struct Case {
        const char* locale;
        std::optional<std::string> language;
    };
    // The region picks the English, Spanish, Portuguese and Chinese variants, and encoding and
    // @modifier suffixes are ignored; bare en and pt become en-US and pt-PT; C, POSIX and
    // unsupported languages give none.
    const Case cases[] = {
        {"fr_FR.UTF-8", "fr"},   {"fr_CA", "fr"},       {"en_GB.UTF-8", "en-GB"}, {"en_US", "en-US"},
        {"en", "en-US"},         {"es_MX", "es-419"},   {"es_ES@euro", "es-ES"},  {"pt_BR", "pt-BR"},
        {"pt", "pt-PT"},         {"zh_TW", "zh-Hant"},  {"zh-Hans-CN", "zh-Hans"}, {"ja_JP", "ja"},
        {"C", std::nullopt},     {"POSIX", std::nullopt}, {"nl_NL", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Localization::matchLanguage(c.locale), c.language) << c.locale;
}

}  // namespace
}  // namespace tessvane
