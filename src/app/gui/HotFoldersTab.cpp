/*
 * Shows the manager's hot folders, each with its progress, above two logs: all recent activity,
 * and the errors alone. The list is rebuilt on hotFoldersChanged and progressChanged, and both
 * logs on recentActivityChanged. Add and edit open a HotFolderEditor that works on its own copy of
 * the folder. When the editor is accepted, the tab passes the edited folder to the manager's
 * upsert. Delete and clear-log call the manager directly. The editor's done() keeps the dialog
 * open, with a message, while the folder cannot run, so accepted never fires for it.
 */
#include "app/gui/HotFoldersTab.h"

#include "app/core/BatchPresentation.h"
#include "app/gui/Labels.h"
#include "app/core/HotFoldersManager.h"
#include "app/core/QtBridge.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

namespace tessvane {

namespace {

using BatchPresentation::text;

// An empty path shows the dash text rather than an empty line.
QString folderText(const std::filesystem::path& folder) {
    return folder.empty() ? text("common.dash") : QString::fromStdString(folder.string());
}

// Only the time of day is shown, in local time; the date is dropped.
QString timeOf(std::chrono::system_clock::time_point date) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

// The folder is copied into m_edited, so its id and any fields without a widget survive editing.
// The widgets are then seeded from it, and refresh runs last to set the initial enabled states.
HotFolderEditor::HotFolderEditor(const HotFolder& hotFolder, const std::vector<ExportProfile>& profiles,
                                 QWidget* parent)
    : QDialog(parent), m_edited(hotFolder) {
    setWindowTitle(text("settings.hotFolders.editorTitle"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    m_name = new QLineEdit(toQString(hotFolder.name), this);
    form->addRow(text("settings.hotFolders.name"), m_name);

    // Builds one row: a wrapping label for the path and a choose button. `shown` is bound by
    // reference, so m_source and m_destination are set here. `choose` is a member-function
    // pointer, called through this->*choose with the picked directory.
    const auto folderRow = [&](const QString& label, QLabel*& shown, auto choose) {
        auto* line = new QHBoxLayout;
        shown = new QLabel(this);
        shown->setWordWrap(true);
        line->addWidget(shown, 1);
        auto* button = new QPushButton(text("settings.hotFolders.chooseFolder"), this);
        line->addWidget(button);
        // label and choose are captured by value, because this handler runs long after the
        // constructor has returned.
        connect(button, &QPushButton::clicked, this, [this, label, choose] {
            auto* dialog = new QFileDialog(this, label);
            // open() returns at once, and the dialog deletes itself when closed. A folder is only
            // applied if the user selects one.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly, true);
            connect(dialog, &QFileDialog::fileSelected, this,
                    [this, choose](const QString& folder) { (this->*choose)(std::filesystem::path(folder.toStdString())); });
            dialog->open();
        });
        form->addRow(label, line);
    };
    // Must run before the texts are set below, since it creates the labels.
    folderRow(text("settings.hotFolders.source"), m_source, &HotFolderEditor::setSourceFolder);
    folderRow(text("settings.hotFolders.destination"), m_destination, &HotFolderEditor::setDestinationFolder);

    // Index 0 is the "no profile" entry. refresh and hotFolder() treat index 0 as "use this
    // folder's own format and quality".
    m_profile = new QComboBox(this);
    m_profile->addItem(text("settings.hotFolders.noProfile"));
    for (const ExportProfile& profile : profiles) m_profile->addItem(toQString(profile.name));
    if (hotFolder.profileName) {
        const int index = m_profile->findText(toQString(*hotFolder.profileName));
        if (index >= 0) {
            m_profile->setCurrentIndex(index);
        } else {
            // A profile deleted since: kept, so that saving changes nothing
            // the user did not touch.
            m_profile->addItem(toQString(*hotFolder.profileName));
            m_profile->setCurrentIndex(m_profile->count() - 1);
        }
    }
    form->addRow(text("settings.hotFolders.profile"), m_profile);
    m_format = new QComboBox(this);
    for (const ImageFormat format : kAllImageFormats) {
        m_format->addItem(toQString(displayName(format)), static_cast<int>(format));
    }
    // A folder that uses a profile has no format of its own, so the picker starts at jpeg.
    m_format->setCurrentIndex(m_format->findData(static_cast<int>(hotFolder.format.value_or(ImageFormat::jpeg))));
    form->addRow(text("format.label"), m_format);
    m_quality = new QSpinBox(this);
    m_quality->setRange(1, 100);
    // Defaults to 75, rounded to the nearest whole number (82.6 shows as 83). The spin box clamps
    // to 1–100.
    m_quality->setValue(static_cast<int>(std::lround(hotFolder.quality.value_or(75))));
    form->addRow(text("settings.hotFolders.quality"), m_quality);
    m_enabled = new QCheckBox(text("settings.hotFolders.enabled"), this);
    m_enabled->setChecked(hotFolder.isEnabled);
    form->addRow(QString(), m_enabled);
    layout->addLayout(form);
    m_problem = new QLabel(this);
    m_problem->setWordWrap(true);
    // Hidden until done() finds a problem; picking a new folder hides it again.
    m_problem->setStyleSheet(QStringLiteral("color: #c62828;"));
    m_problem->hide();
    layout->addWidget(m_problem);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Only the name and the profile affect what refresh changes.
    connect(m_name, &QLineEdit::textChanged, this, &HotFolderEditor::refresh);
    connect(m_profile, &QComboBox::currentIndexChanged, this, &HotFolderEditor::refresh);
    m_source->setText(folderText(hotFolder.sourceFolder));
    m_destination->setText(folderText(hotFolder.destinationFolder));
    refresh();
}

// Stores the path in m_edited, which is where hotFolder() reads it. The old problem message is
// hidden because it may no longer apply.
void HotFolderEditor::setSourceFolder(std::filesystem::path folder) {
    m_edited.sourceFolder = std::move(folder);
    m_source->setText(folderText(m_edited.sourceFolder));
    m_problem->hide();
}

void HotFolderEditor::setDestinationFolder(std::filesystem::path folder) {
    m_edited.destinationFolder = std::move(folder);
    m_destination->setText(folderText(m_edited.destinationFolder));
    m_problem->hide();
}

void HotFolderEditor::refresh() {
    // With a profile, its format and quality apply.
    const bool ownSettings = m_profile->currentIndex() == 0;
    m_format->setEnabled(ownSettings);
    m_quality->setEnabled(ownSettings);
    // A name of only spaces counts as empty, so OK stays disabled.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_name->text().trimmed().isEmpty());
}

// Starts from m_edited to keep the id and the chosen folders. With a profile selected, the format
// and quality are cleared so that the profile's values apply. Without one, the profile name is
// cleared and the picker values are used. A profile kept only because its entry is missing from
// the list is returned unchanged.
HotFolder HotFolderEditor::hotFolder() const {
    HotFolder folder = m_edited;
    folder.name = toStdString(m_name->text().trimmed());
    if (m_profile->currentIndex() == 0) {
        folder.profileName.reset();
        folder.format = static_cast<ImageFormat>(m_format->currentData().toInt());
        folder.quality = m_quality->value();
    } else {
        folder.profileName = toStdString(m_profile->currentText());
        folder.format.reset();
        folder.quality.reset();
    }
    folder.isEnabled = m_enabled->isChecked();
    return folder;
}

// Only Accept is checked; Cancel and close always go through. Returning without calling
// QDialog::done keeps the dialog open and does not emit accepted, so openEditor's upsert does not
// run.
void HotFolderEditor::done(int result) {
    if (result == QDialog::Accepted) {
        // Saved only when it can run: the same rules the manager applies,
        // said here, where the user can still change it.
        const HotFolder folder = hotFolder();
        std::optional<std::string> problem;
        // Missing folders get their own message first, so problemWith only sees folders with both
        // paths set.
        if (folder.sourceFolder.empty() || folder.destinationFolder.empty()) {
            problem = toStdString(text("settings.hotFolders.folderRequired"));
        } else {
            problem = HotFoldersManager::problemWith(folder);
        }
        if (problem) {
            m_problem->setText(toQString(*problem));
            m_problem->show();
            return;
        }
    }
    QDialog::done(result);
}

// m_profiles is held by reference, so the caller's vector must outlive the tab. Each editor reads
// it when it opens.
HotFoldersTab::HotFoldersTab(HotFoldersManager& manager, const std::vector<ExportProfile>& profiles, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_profiles(profiles) {
    auto* layout = new QVBoxLayout(this);
    m_empty = secondaryLabel(text("settings.hotFolders.empty"), this);
    layout->addWidget(m_empty);
    m_list = new QListWidget(this);
    layout->addWidget(m_list, 2);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(text("settings.hotFolders.add"), this);
    m_edit = new QPushButton(text("settings.hotFolders.edit"), this);
    buttons->addWidget(add);
    buttons->addWidget(m_edit);
    buttons->addStretch(1);
    m_delete = new QPushButton(text("settings.hotFolders.delete"), this);
    buttons->addWidget(m_delete);
    layout->addLayout(buttons);

    auto* logs = new QHBoxLayout;
    auto* activityColumn = new QVBoxLayout;
    activityColumn->addWidget(titleLabel(text("settings.hotFolders.activityTitle"), this));
    m_activity = new QListWidget(this);
    activityColumn->addWidget(m_activity);
    auto* errorColumn = new QVBoxLayout;
    errorColumn->addWidget(titleLabel(text("settings.hotFolders.errorsTitle"), this));
    m_errors = new QListWidget(this);
    errorColumn->addWidget(m_errors);
    logs->addLayout(activityColumn);
    logs->addLayout(errorColumn);
    layout->addLayout(logs, 2);
    auto* logButtons = new QHBoxLayout;
    logButtons->addStretch(1);
    m_clearLog = new QPushButton(text("common.clearAll"), this);
    logButtons->addWidget(m_clearLog);
    layout->addLayout(logButtons);

    connect(add, &QPushButton::clicked, this, &HotFoldersTab::addHotFolder);
    connect(m_edit, &QPushButton::clicked, this, &HotFoldersTab::editSelected);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &HotFoldersTab::editSelected);
    // A row index maps straight to hotFolders(), because rebuildList adds one item per folder in
    // order. The bounds check covers an out-of-date row. The folder is copied first, so the call
    // is not given a reference into the manager's own list.
    connect(m_delete, &QPushButton::clicked, this, [this] {
        const int row = m_list->currentRow();
        if (row < 0 || row >= static_cast<int>(m_manager.hotFolders().size())) return;
        const HotFolder folder = m_manager.hotFolders()[static_cast<std::size_t>(row)];
        m_manager.deleteHotFolder(folder);
    });
    // currentRow is -1 when nothing is selected, which disables edit and delete.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        m_edit->setEnabled(row >= 0);
        m_delete->setEnabled(row >= 0);
    });
    // Clearing replaces the activity with an empty list.
    connect(m_clearLog, &QPushButton::clicked, this, [this] { m_manager.setRecentActivity({}); });
    connect(&m_manager, &HotFoldersManager::hotFoldersChanged, this, &HotFoldersTab::rebuildList);
    // Progress is part of each item's text, so a progress change rebuilds the whole list.
    connect(&m_manager, &HotFoldersManager::progressChanged, this, &HotFoldersTab::rebuildList);
    connect(&m_manager, &HotFoldersManager::recentActivityChanged, this, &HotFoldersTab::rebuildLogs);
    rebuildList();
    rebuildLogs();
}

// Each item is multi-line: the name (with "paused" when disabled), then source → destination, then
// completed/total when the manager reports progress for that id. The selection is kept by row
// index and clamped. For example, row 3 selected with the list shrinking to 2 items gives row 1;
// -1, or an empty list, gives no selection.
void HotFoldersTab::rebuildList() {
    const int selected = m_list->currentRow();
    m_list->clear();
    for (const HotFolder& folder : m_manager.hotFolders()) {
        QString line = toQString(folder.name);
        if (!folder.isEnabled) line += QStringLiteral(" — ") + text("settings.hotFolders.paused");
        line += QLatin1Char('\n') + folderText(folder.sourceFolder) + QStringLiteral(" → ") +
                folderText(folder.destinationFolder);
        if (const auto it = m_manager.progress().find(folder.id); it != m_manager.progress().end()) {
            line += QLatin1Char('\n') + text("settings.hotFolders.progressFormat",
                                             {QString::number(it->second.completed), QString::number(it->second.total)});
        }
        m_list->addItem(line);
    }
    m_empty->setVisible(m_manager.hotFolders().empty());
    m_list->setCurrentRow(std::min(selected, m_list->count() - 1));
    m_edit->setEnabled(m_list->currentRow() >= 0);
    m_delete->setEnabled(m_list->currentRow() >= 0);
}

// Every entry goes into the activity list, with any error after a dash. Failed entries are also
// added to the errors list, with the error on a second line. Only the activity list gets a
// placeholder when empty. The clear button follows the manager's list, not the item count, since
// the placeholder counts as an item.
void HotFoldersTab::rebuildLogs() {
    m_activity->clear();
    m_errors->clear();
    for (const HotFolderActivity& entry : m_manager.recentActivity()) {
        QString line = timeOf(entry.date) + QStringLiteral(" · ") + toQString(entry.hotFolderName);
        if (!entry.sourceFileName.empty()) line += QStringLiteral(" · ") + toQString(entry.sourceFileName);
        if (entry.destination) line += QStringLiteral(" → ") + fileDisplayName(*entry.destination);
        if (entry.error) {
            m_errors->addItem(line + QLatin1Char('\n') + toQString(*entry.error));
        }
        m_activity->addItem(entry.error ? line + QStringLiteral(" — ") + toQString(*entry.error) : line);
    }
    if (m_activity->count() == 0) m_activity->addItem(text("settings.hotFolders.noActivity"));
    m_clearLog->setEnabled(!m_manager.recentActivity().empty());
}

// A new random id with jpeg at quality 75. The folder reaches the manager only if the editor is
// accepted.
void HotFoldersTab::addHotFolder() {
    HotFolder folder;
    folder.id = Uuid::random();
    folder.format = ImageFormat::jpeg;
    folder.quality = 75;
    openEditor(folder);
}

void HotFoldersTab::editSelected() {
    const int row = m_list->currentRow();
    if (row < 0 || row >= static_cast<int>(m_manager.hotFolders().size())) return;
    openEditor(m_manager.hotFolders()[static_cast<std::size_t>(row)]);
}

void HotFoldersTab::openEditor(const HotFolder& hotFolder) {
    // The editor is non-modal for the caller: open() returns at once, and the editor deletes
    // itself when closed. accepted fires inside done(), before the deletion, so
    // editor->hotFolder() is still valid in the handler.
    auto* editor = new HotFolderEditor(hotFolder, m_profiles, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &QDialog::accepted, this, [this, editor] { m_manager.upsert(editor->hotFolder()); });
    editor->open();
}

}  // namespace tessvane
