/*
 * Provides the profile editor dialog and the profiles tab that lists the workspace's export
 * profiles. The tab rebuilds its list from BatchViewModel::exportProfiles on every
 * exportProfilesChanged, one row per profile in the same order, so a row index doubles as an index
 * into that list. Add and edit open a ProfileEditor. On acceptance its profile, carrying the
 * identity it was opened with, is upserted into the workspace, while delete passes the selected
 * profile to the workspace.
 */
#include "app/gui/ProfilesTab.h"

#include "app/core/BatchPresentation.h"
#include "app/gui/Labels.h"
#include "app/core/BatchViewModel.h"
#include "app/core/QtBridge.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace tessvane {

using BatchPresentation::text;

// The identity and the folder live outside the widgets: the id is never shown, and the folder is
// kept as a path that the label only displays.
ProfileEditor::ProfileEditor(const ExportProfile& profile, QWidget* parent)
    : QDialog(parent), m_id(profile.id), m_folder(profile.destinationFolder) {
    setWindowTitle(text("settings.profiles.editorTitle"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    m_name = new QLineEdit(toQString(profile.name), this);
    form->addRow(text("settings.profiles.name"), m_name);
    m_format = new QComboBox(this);
    for (const ImageFormat format : kAllImageFormats) {
        m_format->addItem(toQString(displayName(format)), static_cast<int>(format));
    }
    // Selects the profile's format by its int data among the listed formats.
    m_format->setCurrentIndex(m_format->findData(static_cast<int>(profile.format)));
    form->addRow(text("format.label"), m_format);
    m_quality = new QSpinBox(this);
    m_quality->setRange(1, 100);
    // Quality is stored as a real number and shown rounded: 82.6 becomes 83. The spin box clamps
    // values outside 1 to 100.
    m_quality->setValue(static_cast<int>(std::lround(profile.quality)));
    form->addRow(text("settings.profiles.quality"), m_quality);
    auto* folderLine = new QHBoxLayout;
    m_folderLabel = new QLabel(this);
    m_folderLabel->setWordWrap(true);
    folderLine->addWidget(m_folderLabel, 1);
    auto* choose = new QPushButton(text("settings.profiles.chooseFolder"), this);
    auto* clear = new QPushButton(text("settings.profiles.clearFolder"), this);
    folderLine->addWidget(choose);
    folderLine->addWidget(clear);
    form->addRow(text("settings.profiles.folder"), folderLine);
    m_default = new QCheckBox(text("settings.profiles.isDefault"), this);
    m_default->setChecked(profile.isDefault);
    m_default->setToolTip(text("settings.profiles.isDefaultHelp"));
    form->addRow(QString(), m_default);
    layout->addLayout(form);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A profile is found by its name: an empty one cannot be saved.
    const auto refreshOk = [this] {
        // Names are judged after trimming, so a name of only spaces leaves OK disabled; profile()
        // trims the same way.
        m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_name->text().trimmed().isEmpty());
    };
    connect(m_name, &QLineEdit::textChanged, this, refreshOk);
    // Sets OK's state before any edit.
    refreshOk();
    connect(choose, &QPushButton::clicked, this, [this] {
        auto* dialog = new QFileDialog(this, text("settings.profiles.folder"));
        // The folder dialog deletes itself when closed. A choice arrives only through
        // fileSelected, so cancelling leaves the folder as it was.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        connect(dialog, &QFileDialog::fileSelected, this,
                [this](const QString& folder) { setFolder(std::filesystem::path(folder.toStdString())); });
        dialog->open();
    });
    connect(clear, &QPushButton::clicked, this, [this] { setFolder(std::nullopt); });
    // Fills the folder label for the starting value.
    setFolder(m_folder);
}

void ProfileEditor::setFolder(std::optional<std::filesystem::path> folder) {
    m_folder = std::move(folder);
    m_folderLabel->setText(m_folder ? QString::fromStdString(m_folder->string()) : text("settings.profiles.folderNone"));
}

// Builds a new profile from the widgets' current values and the kept id and folder.
ExportProfile ProfileEditor::profile() const {
    ExportProfile profile;
    profile.id = m_id;
    profile.name = toStdString(m_name->text().trimmed());
    profile.format = static_cast<ImageFormat>(m_format->currentData().toInt());
    profile.quality = m_quality->value();
    profile.destinationFolder = m_folder;
    profile.isDefault = m_default->isChecked();
    return profile;
}

ProfilesTab::ProfilesTab(BatchViewModel& workspace, QWidget* parent) : QWidget(parent), m_workspace(workspace) {
    auto* layout = new QVBoxLayout(this);
    m_empty = secondaryLabel(text("settings.profiles.empty"), this);
    layout->addWidget(m_empty);
    m_list = new QListWidget(this);
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    m_add = new QPushButton(text("settings.profiles.add"), this);
    m_edit = new QPushButton(text("settings.profiles.edit"), this);
    buttons->addWidget(m_add);
    buttons->addWidget(m_edit);
    buttons->addStretch(1);
    // Apart from the others: it cannot be undone.
    m_delete = new QPushButton(text("settings.profiles.delete"), this);
    buttons->addWidget(m_delete);
    layout->addLayout(buttons);

    connect(m_add, &QPushButton::clicked, this, &ProfilesTab::addProfile);
    connect(m_edit, &QPushButton::clicked, this, &ProfilesTab::editSelected);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &ProfilesTab::editSelected);
    connect(m_delete, &QPushButton::clicked, this, [this] {
        const int row = m_list->currentRow();
        // Bounds are checked against the workspace list, which the rows mirror; with no selection
        // (-1) nothing happens.
        if (row < 0 || row >= static_cast<int>(m_workspace.exportProfiles().size())) return;
        // A copy, so the profile handed to the deletion does not refer into the list being
        // changed.
        const ExportProfile profile = m_workspace.exportProfiles()[static_cast<std::size_t>(row)];
        m_workspace.deleteExportProfile(profile);
    });
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        m_edit->setEnabled(row >= 0);
        m_delete->setEnabled(row >= 0);
    });
    connect(&m_workspace, &BatchViewModel::exportProfilesChanged, this, &ProfilesTab::rebuild);
    rebuild();
}

void ProfilesTab::rebuild() {
    // Saved first, because clear() drops the current row.
    const int selected = m_list->currentRow();
    m_list->clear();
    for (const ExportProfile& profile : m_workspace.exportProfiles()) {
        QString line = toQString(profile.name);
        // Each row has two lines: the name, marked when it is the default, then the format and
        // rounded quality, with the folder appended when there is one.
        if (profile.isDefault) line += QStringLiteral(" — ") + text("settings.profiles.defaultMark");
        line += QLatin1Char('\n') + text("settings.profiles.rowFormat", {toQString(displayName(profile.format)),
                                                                         QString::number(std::lround(profile.quality))});
        if (profile.destinationFolder) line += QStringLiteral(" · ") + QString::fromStdString(profile.destinationFolder->string());
        m_list->addItem(line);
    }
    m_empty->setVisible(m_workspace.exportProfiles().empty());
    // Keeps the selection on its row, moved up to the last row if the list shrank: row 3 in a list
    // now of 2 becomes row 1. No selection (-1) stays none, and an empty list gives -1.
    m_list->setCurrentRow(std::min(selected, m_list->count() - 1));
    m_edit->setEnabled(m_list->currentRow() >= 0);
    m_delete->setEnabled(m_list->currentRow() >= 0);
}

void ProfilesTab::addProfile() {
    ExportProfile profile;
    // A new random id means the upsert adds the profile rather than replacing one.
    profile.id = Uuid::random();
    openEditor(profile);
}

void ProfilesTab::editSelected() {
    const int row = m_list->currentRow();
    if (row < 0 || row >= static_cast<int>(m_workspace.exportProfiles().size())) return;
    openEditor(m_workspace.exportProfiles()[static_cast<std::size_t>(row)]);
}

void ProfilesTab::openEditor(const ExportProfile& profile) {
    auto* editor = new ProfileEditor(profile, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // Only acceptance writes back; cancelling discards the edit. The id the editor kept decides
    // whether an existing profile is replaced.
    connect(editor, &QDialog::accepted, this, [this, editor] { m_workspace.upsertExportProfile(editor->profile()); });
    editor->open();
}

}  // namespace tessvane
