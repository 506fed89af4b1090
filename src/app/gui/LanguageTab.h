#pragma once

#ifndef Q_MOC_RUN
#include "app/core/LanguageManager.h"
#endif

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace tessvane {

// The interface-language tab: the system's language or one of the fifteen.
// A choice other than the language in effect takes effect at the next
// start, which its button brings about at once.
class LanguageTab : public QWidget {
    Q_OBJECT

public:
    LanguageTab(LanguageManager& languages, std::string languageInEffect, QWidget* parent = nullptr);

    QComboBox* picker() const { return m_picker; }
    QLabel* restartNote() const { return m_restartNote; }
    QPushButton* restartButton() const { return m_restart; }

private:
    std::optional<AppLanguage> pendingChoice() const;
    void refresh();

    LanguageManager& m_languages;
    std::string m_languageInEffect;
    QComboBox* m_picker;
    QLabel* m_restartNote;
    QPushButton* m_restart;
};

}  // namespace tessvane
