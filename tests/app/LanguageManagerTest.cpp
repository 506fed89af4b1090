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

TEST_F(LanguageManagerTest, TheOverrideWinsAndAnUnsupportedSystemLanguageSelectsUSEnglish) {
    // A supported system language: followed, nothing stored.
    LanguageManager german(std::string("de"));
    EXPECT_FALSE(german.selectedLanguage());
    EXPECT_EQ(german.effectiveIdentifier(), "de");
    EXPECT_TRUE(storedOverride().isEmpty());

    // One the app has no table for (or none at all): US English, stored.
    for (const std::optional<std::string>& system : {std::optional<std::string>(), std::optional<std::string>("sv")}) {
        appSettings()->remove(QStringLiteral("AppleLanguages"));
        LanguageManager unsupported(system);
        EXPECT_EQ(unsupported.selectedLanguage(), AppLanguage::enUS);
        EXPECT_EQ(unsupported.effectiveIdentifier(), "en-US");
        EXPECT_EQ(storedOverride(), QStringList{QStringLiteral("en-US")});
    }

    // The user's choice is kept as a list of one identifier and wins over
    // the system; following the system again removes it.
    LanguageManager manager(std::string("fr"));
    manager.setSelectedLanguage(AppLanguage::ja);
    EXPECT_EQ(storedOverride(), QStringList{QStringLiteral("ja")});
    EXPECT_EQ(LanguageManager(std::string("fr")).effectiveIdentifier(), "ja");
    manager.setSelectedLanguage(std::nullopt);
    EXPECT_TRUE(storedOverride().isEmpty());
    EXPECT_EQ(LanguageManager(std::string("fr")).effectiveIdentifier(), "fr");
}

}  // namespace
}  // namespace tessvane
