/*
 * Builds the interface-language tab: a picker whose first entry (data -1) stands for the system's
 * language and whose other entries carry each AppLanguage as an int. Picking only recomputes
 * whether the restart note and button show. The choice is stored through the LanguageManager only
 * when the button is pressed, just before the relaunch.
 */
#include "app/gui/LanguageTab.h"

#include "app/core/BatchPresentation.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessvane {

using BatchPresentation::text;

LanguageTab::LanguageTab(LanguageManager& languages, std::string languageInEffect, QWidget* parent)
    : QWidget(parent), m_languages(languages), m_languageInEffect(std::move(languageInEffect)) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    m_picker = new QComboBox(this);
    // -1 marks the system default; pendingChoice turns any negative data into nullopt.
    m_picker->addItem(text("settings.language.systemDefault"), -1);
    for (const AppLanguage language : kAllAppLanguages) {
        m_picker->addItem(shownName(language), static_cast<int>(language));
    }
    const std::optional<AppLanguage>& selected = m_languages.selectedLanguage();
    // With no stored choice, row 0, the system default, is shown.
    m_picker->setCurrentIndex(selected ? m_picker->findData(static_cast<int>(*selected)) : 0);
    form->addRow(text("settings.language.label"), m_picker);
    layout->addLayout(form);
    m_restartNote = new QLabel(text("settings.language.restartRequired"), this);
    m_restartNote->setWordWrap(true);
    layout->addWidget(m_restartNote);
    m_restart = new QPushButton(text("settings.language.restartNow"), this);
    auto* line = new QHBoxLayout;
    line->addWidget(m_restart);
    line->addStretch(1);
    layout->addLayout(line);
    layout->addStretch(1);

    connect(m_picker, &QComboBox::currentIndexChanged, this, &LanguageTab::refresh);
    connect(m_restart, &QPushButton::clicked, this, [this] {
        m_languages.setSelectedLanguage(pendingChoice());
        m_languages.relaunch();
    });
    // Sets the first visibility, since the connection above fires only on later changes.
    refresh();
}

std::optional<AppLanguage> LanguageTab::pendingChoice() const {
    const int value = m_picker->currentData().toInt();
    if (value < 0) return std::nullopt;
    return static_cast<AppLanguage>(value);
}

void LanguageTab::refresh() {
    // The choice is kept until the restart: the texts on screen stay in one
    // language until then.
    const bool differs = m_languages.effectiveIdentifier(pendingChoice()) != m_languageInEffect;
    // If the pick resolves to the identifier already in effect, both stay hidden, even through the
    // other kind of entry, as when the system default resolves to the language chosen explicitly
    // at start.
    m_restartNote->setVisible(differs);
    m_restart->setVisible(differs);
}

}  // namespace tessvane
