#include "app/AppTestSupport.h"
#include "app/core/AppSettings.h"
#include "app/core/LanguageManager.h"
#include "common/Localization.h"

#include <QStringList>

#include <algorithm>
#include <set>

namespace tessvane {
namespace {

QStringList storedOverride() {
    return appSettings()->value(QStringLiteral("AppleLanguages")).toStringList();
}

class LanguageManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        appSettings()->remove(QStringLiteral("AppleLanguages"));
    }
    void TearDown() override { appSettings()->remove(QStringLiteral("AppleLanguages")); }
};

TEST_F(LanguageManagerTest, FifteenLanguagesEachWithItsTableAndItsOwnName) {
    const std::vector<std::string> tables = Localization::availableLanguages();
    std::set<QString> names;
    for (const AppLanguage language : kAllAppLanguages) {
        EXPECT_EQ(appLanguage(identifier(language)), language);
        EXPECT_NE(std::find(tables.begin(), tables.end(), std::string(identifier(language))), tables.end())
            << identifier(language);
        names.insert(shownName(language));
    }
    EXPECT_EQ(names.size(), 15u);
    EXPECT_EQ(shownName(AppLanguage::esLatam), QStringLiteral("Español (Latinoamérica)"));
    EXPECT_FALSE(appLanguage("sv"));
}

TEST_F(LanguageManagerTest, TheOverrideWinsAndAnUnsupportedSystemLanguageFallsBackToUSEnglishUnstored) {
    // A supported system language: followed, nothing stored.
    LanguageManager german(std::string("de"));
    EXPECT_FALSE(german.selectedLanguage());
    EXPECT_EQ(german.effectiveIdentifier(), "de");
    EXPECT_TRUE(storedOverride().isEmpty());

    // One the app has no table for (or none at all, as under LANG=C): US
    // English, but still following the system, so that a later start under
    // a supported language follows that one.
    for (const std::optional<std::string>& system : {std::optional<std::string>(), std::optional<std::string>("sv")}) {
        LanguageManager unsupported(system);
        EXPECT_FALSE(unsupported.selectedLanguage());
        EXPECT_EQ(unsupported.effectiveIdentifier(), "en-US");
        EXPECT_EQ(unsupported.effectiveIdentifier(std::nullopt), "en-US");
        EXPECT_TRUE(storedOverride().isEmpty());
        EXPECT_EQ(LanguageManager(std::string("de")).effectiveIdentifier(), "de");
    }

    // The user's choice is kept as a list of one identifier and wins over
    // the system, supported or not; following the system again removes it.
    LanguageManager manager(std::string("fr"));
    manager.setSelectedLanguage(AppLanguage::ja);
    EXPECT_EQ(storedOverride(), QStringList{QStringLiteral("ja")});
    EXPECT_EQ(LanguageManager(std::string("fr")).effectiveIdentifier(), "ja");
    EXPECT_EQ(LanguageManager(std::nullopt).effectiveIdentifier(), "ja");
    EXPECT_EQ(storedOverride(), QStringList{QStringLiteral("ja")});
    // US English chosen by the user under a supported system language
    // stays chosen.
    manager.setSelectedLanguage(AppLanguage::enUS);
    EXPECT_EQ(LanguageManager(std::string("de")).selectedLanguage(), AppLanguage::enUS);
    EXPECT_EQ(storedOverride(), QStringList{QStringLiteral("en-US")});
    manager.setSelectedLanguage(std::nullopt);
    EXPECT_TRUE(storedOverride().isEmpty());
    EXPECT_EQ(LanguageManager(std::string("fr")).effectiveIdentifier(), "fr");
}

}  // namespace
}  // namespace tessvane
