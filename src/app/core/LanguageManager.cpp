#include "app/core/LanguageManager.h"

#include "app/core/AppSettings.h"
#include "common/Localization.h"

#include <QCoreApplication>
#include <QStringList>

#include <atomic>

namespace tessvane {

namespace {

const QString kOverrideKey = QStringLiteral("AppleLanguages");

std::atomic<bool> g_relaunchRequested{false};

struct LanguageInfo {
    AppLanguage language;
    std::string_view identifier;
    const char* shownName;  // UTF-8
};

constexpr LanguageInfo kLanguages[] = {
    {AppLanguage::enGB, "en-GB", "English (UK)"},
    {AppLanguage::enUS, "en-US", "English (US)"},
    {AppLanguage::fr, "fr", "Français"},
    {AppLanguage::esES, "es-ES", "Español (España)"},
    {AppLanguage::esLatam, "es-419", "Español (Latinoamérica)"},
    {AppLanguage::ptPT, "pt-PT", "Português (Portugal)"},
    {AppLanguage::ptBR, "pt-BR", "Português (Brasil)"},
    {AppLanguage::it, "it", "Italiano"},
    {AppLanguage::de, "de", "Deutsch"},
    {AppLanguage::ru, "ru", "Русский"},
    {AppLanguage::hi, "hi", "हिन्दी"},
    {AppLanguage::ja, "ja", "日本語"},
    {AppLanguage::ko, "ko", "한국어"},
    {AppLanguage::zhHans, "zh-Hans", "中文（简体）"},
    {AppLanguage::zhHant, "zh-Hant", "中文（繁體）"},
};

const LanguageInfo& info(AppLanguage language) {
    for (const LanguageInfo& entry : kLanguages) {
        if (entry.language == language) return entry;
    }
    return kLanguages[2];
}

std::optional<AppLanguage> storedOverride() {
    const QStringList stored = appSettings()->value(kOverrideKey).toStringList();
    if (stored.isEmpty()) return std::nullopt;
    return appLanguage(stored.front().toStdString());
}

}  // namespace

std::string_view identifier(AppLanguage language) {
    return info(language).identifier;
}

QString shownName(AppLanguage language) {
    return QString::fromUtf8(info(language).shownName);
}

std::optional<AppLanguage> appLanguage(std::string_view identifier) {
    for (const LanguageInfo& entry : kLanguages) {
        if (entry.identifier == identifier) return entry.language;
    }
    return std::nullopt;
}

LanguageManager::LanguageManager(QObject* parent) : LanguageManager(Localization::languageFromEnvironment(), parent) {}

LanguageManager::LanguageManager(std::optional<std::string> systemLanguage, QObject* parent)
    : QObject(parent), m_systemLanguage(std::move(systemLanguage)), m_selected(storedOverride()) {}

void LanguageManager::setSelectedLanguage(std::optional<AppLanguage> language) {
    if (language == m_selected) return;
    m_selected = language;
    persist(m_selected);
    Q_EMIT selectedLanguageChanged();
}

LanguageManager& LanguageManager::shared() {
    // Never destroyed: it outlives every window that shows it.
    static LanguageManager* instance = new LanguageManager();
    return *instance;
}

std::string LanguageManager::effectiveIdentifier(const std::optional<AppLanguage>& selection) const {
    if (selection) return std::string(identifier(*selection));
    if (m_systemLanguage && appLanguage(*m_systemLanguage)) return *m_systemLanguage;
    // A system language the app has no table for: English, the most widely
    // read, rather than the French the tables fall back on. Worked out at
    // each start and never stored: the stored key is the user's own choice
    // alone, so a later start under a supported language follows it.
    return std::string(identifier(AppLanguage::enUS));
}

void LanguageManager::persist(std::optional<AppLanguage> language) {
    const std::unique_ptr<QSettings> settings = appSettings();
    if (language) {
        settings->setValue(kOverrideKey, QStringList{QString::fromUtf8(identifier(*language).data(),
                                                                       static_cast<qsizetype>(identifier(*language).size()))});
    } else {
        settings->remove(kOverrideKey);
    }
    settings->sync();
}

void LanguageManager::relaunch() {
    // The new instance starts once this one has saved its session and
    // ended (the program's main does it), so that it finds that session.
    g_relaunchRequested = true;
    QCoreApplication::quit();
}

bool LanguageManager::isRelaunchRequested() {
    return g_relaunchRequested;
}

}  // namespace tessvane
