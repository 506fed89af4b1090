#pragma once

// moc 6.4 cannot parse the C++20 concepts these headers pull in, and needs
// nothing from them.
#ifndef Q_MOC_RUN
#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#endif

namespace tessvane {

// The fifteen interface languages, in the order the picker lists them.
enum class AppLanguage { enGB, enUS, fr, esES, esLatam, ptPT, ptBR, it, de, ru, hi, ja, ko, zhHans, zhHant };

inline constexpr std::array<AppLanguage, 15> kAllAppLanguages = {
    AppLanguage::enGB, AppLanguage::enUS, AppLanguage::fr,  AppLanguage::esES, AppLanguage::esLatam,
    AppLanguage::ptPT, AppLanguage::ptBR, AppLanguage::it,  AppLanguage::de,   AppLanguage::ru,
    AppLanguage::hi,   AppLanguage::ja,   AppLanguage::ko,  AppLanguage::zhHans, AppLanguage::zhHant};

// "en-GB", "es-419", "zh-Hant": the identifier of its string table.
std::string_view identifier(AppLanguage language);
// Its name in its own script ("Deutsch", "日本語").
QString shownName(AppLanguage language);
std::optional<AppLanguage> appLanguage(std::string_view identifier);

// The user's choice of interface language, independent of the system's: an
// override kept in the app's settings under "AppleLanguages" (a list of one
// identifier; no key follows the system). It takes effect at the next start,
// so the manager also restarts the app. Main thread only.
class LanguageManager : public QObject {
    Q_OBJECT

public:
    // systemLanguage: the identifier the environment's language maps to,
    // or nothing when it maps to none of the fifteen.
    explicit LanguageManager(std::optional<std::string> systemLanguage, QObject* parent = nullptr);
    // From the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
    explicit LanguageManager(QObject* parent = nullptr);

    // The process's instance, made on first use from the environment.
    static LanguageManager& shared();

    const std::optional<AppLanguage>& selectedLanguage() const { return m_selected; }
    void setSelectedLanguage(std::optional<AppLanguage> language);

    // The table the interface uses: the override, else the system's
    // language; US English when neither names one.
    std::string effectiveIdentifier() const { return effectiveIdentifier(m_selected); }
    // The same for another choice.
    std::string effectiveIdentifier(const std::optional<AppLanguage>& selection) const;

    // Starts a new instance of the program once this one has ended (see
    // isRelaunchRequested) and ends this one.
    void relaunch();
    static bool isRelaunchRequested();

Q_SIGNALS:
    void selectedLanguageChanged();

private:
    static void persist(std::optional<AppLanguage> language);

    std::optional<std::string> m_systemLanguage;
    std::optional<AppLanguage> m_selected;
};

}  // namespace tessvane
