/*
 * Builds the main window over a BatchViewModel. It has a toolbar of import, clear, profile,
 * format, quality and export controls, and a stacked area that switches between an empty drop page
 * and the image list with its import failures. Below are a footer of counts and progress and a
 * hidden history dock. The window keeps no model state of its own. Workspace signals call refresh
 * methods that redraw from the workspace's current values, and user actions are forwarded straight
 * to the workspace. Files come in through a chooser or a drop, and export goes through a folder
 * chooser.
 */
#include "app/gui/BatchWindow.h"

#include "app/core/BatchPresentation.h"
#include "app/gui/Labels.h"
#include "app/core/BatchViewModel.h"
#include "app/core/QtBridge.h"
#include "app/gui/ComparisonDialog.h"
#include "app/gui/FailureRow.h"
#include "app/gui/HistoryPanel.h"
#include "app/gui/ImageRow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessvane {

namespace {

using BatchPresentation::text;

// Indices into m_pages; they must follow the order in which the constructor adds the two pages.
constexpr int kEmptyPage = 0;
constexpr int kListPage = 1;
constexpr int kProgressBarWidth = 120;

// The chooser shows the six formats the engine reads, by their usual
// extensions.
QString importNameFilter() {
    // Lower- and upper-case patterns are both listed, so the filter matches either spelling where
    // the dialog's matching is case-sensitive.
    return text("drop.formats") +
           QStringLiteral(" (*.png *.PNG *.jpg *.jpeg *.JPG *.JPEG *.heic *.heif *.HEIC *.HEIF *.avif *.AVIF "
                          "*.webp *.WEBP *.jxl *.JXL)");
}

}  // namespace

BatchWindow::BatchWindow(BatchViewModel& workspace, QWidget* parent) : QMainWindow(parent), m_workspace(workspace) {
    setWindowTitle(QStringLiteral("Tessvane"));
    setAcceptDrops(true);
    resize(980, 640);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(createToolbar());
    m_pages = new QStackedWidget(central);
    m_pages->addWidget(createEmptyPage());
    m_pages->addWidget(createListPage());
    layout->addWidget(m_pages, 1);
    layout->addWidget(createFooter());
    setCentralWidget(central);

    m_historyDock = new QDockWidget(text("history.title"), this);
    m_historyDock->setObjectName(QStringLiteral("historyDock"));
    m_historyPanel = new HistoryPanel(m_workspace, m_historyDock);
    m_historyDock->setWidget(m_historyPanel);
    addDockWidget(Qt::RightDockWidgetArea, m_historyDock);
    // The dock starts hidden; the history action, its shortcut or the footer button show it.
    m_historyDock->hide();

    // Menus are made after the dock, because the history action is the dock's own toggle action.
    createMenus();

    // Several signals share refreshControls, which rereads every value it shows, so it needs no
    // knowledge of which change fired.
    connect(&m_workspace, &BatchViewModel::imagesChanged, this, &BatchWindow::syncRows);
    connect(&m_workspace, &BatchViewModel::importFailuresChanged, this, &BatchWindow::rebuildFailures);
    connect(&m_workspace, &BatchViewModel::qualityChanged, this, &BatchWindow::refreshControls);
    connect(&m_workspace, &BatchViewModel::outputFormatChanged, this, &BatchWindow::refreshControls);
    connect(&m_workspace, &BatchViewModel::isEncodingChanged, this, &BatchWindow::refreshControls);
    connect(&m_workspace, &BatchViewModel::hasPendingRecomputeChanged, this, &BatchWindow::refreshControls);
    connect(&m_workspace, &BatchViewModel::exportProfilesChanged, this, &BatchWindow::refreshProfileMenu);
    connect(&m_workspace, &BatchViewModel::appliedProfileNameChanged, this, &BatchWindow::refreshProfileMenu);
    connect(&m_workspace, &BatchViewModel::exportErrorChanged, this, &BatchWindow::refreshExportAlert);
    // The signals only report later changes; these calls show what the workspace already holds.
    syncRows();
    rebuildFailures();
    refreshProfileMenu();
    refreshExportAlert();
}

BatchWindow::~BatchWindow() = default;

void BatchWindow::createMenus() {
    QMenu* file = menuBar()->addMenu(text("menu.file"));
    m_importAction = file->addAction(text("menu.import"), this, &BatchWindow::promptImport);
    m_importAction->setShortcut(QKeySequence::Open);
    m_exportAllAction = file->addAction(text("menu.exportAll"), this, &BatchWindow::promptExportAll);
    m_exportAllAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    file->addSeparator();
    m_settingsAction = file->addAction(text("menu.settings"));
    m_settingsAction->setShortcuts({QKeySequence::Preferences, QKeySequence(Qt::CTRL | Qt::Key_Comma)});
    file->addSeparator();
    m_quitAction = file->addAction(text("menu.quit"), this, &QWidget::close);
    m_quitAction->setShortcut(QKeySequence::Quit);

    QMenu* image = menuBar()->addMenu(text("menu.image"));
    m_increaseQualityAction = image->addAction(text("menu.increaseQuality"), this, [this] { m_workspace.stepQuality(1); });
    // Ctrl++ is typed as Ctrl+= on most keyboards.
    m_increaseQualityAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    m_decreaseQualityAction = image->addAction(text("menu.decreaseQuality"), this, [this] { m_workspace.stepQuality(-1); });
    m_decreaseQualityAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    image->addSeparator();
    // The dock's toggle action keeps its checked state in step with the dock's visibility,
    // including when the dock's close box is used.
    m_historyAction = m_historyDock->toggleViewAction();
    m_historyAction->setText(text("menu.showHistory"));
    m_historyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    image->addAction(m_historyAction);

    QMenu* help = menuBar()->addMenu(text("menu.help"));
    m_helpAction = help->addAction(text("menu.helpFormat", {QStringLiteral("Tessvane")}));
    m_helpAction->setShortcut(QKeySequence::HelpContents);
    m_aboutAction = help->addAction(text("menu.aboutFormat", {QStringLiteral("Tessvane")}));
}

QWidget* BatchWindow::createToolbar() {
    auto* bar = new QWidget(this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 6, 8, 6);

    auto* import = new QPushButton(QIcon::fromTheme(QStringLiteral("list-add")), text("controls.importLabel"), bar);
    import->setToolTip(text("controls.importHelp"));
    connect(import, &QPushButton::clicked, this, &BatchWindow::promptImport);
    layout->addWidget(import);
    auto* clear = new QToolButton(bar);
    clear->setIcon(QIcon::fromTheme(QStringLiteral("edit-clear-all"), style()->standardIcon(QStyle::SP_TrashIcon)));
    clear->setToolTip(text("controls.clearAllHelp"));
    // The button shows only an icon, so its tooltip also serves as its accessible name.
    clear->setAccessibleName(clear->toolTip());
    clear->setObjectName(QStringLiteral("clearAllButton"));
    connect(clear, &QToolButton::clicked, this, [this] { m_workspace.clearAll(); });
    layout->addWidget(clear);
    layout->addSpacing(12);

    m_profileButton = new QToolButton(bar);
    // InstantPopup opens the profile menu on any click, since the button has no action of its own.
    m_profileButton->setPopupMode(QToolButton::InstantPopup);
    m_profileButton->setToolTip(text("profiles.menu.help"));
    // The menu is made once here and refilled by refreshProfileMenu.
    m_profileButton->setMenu(new QMenu(m_profileButton));
    layout->addWidget(new QLabel(text("profiles.menu.label"), bar));
    layout->addWidget(m_profileButton);

    layout->addWidget(new QLabel(text("format.label"), bar));
    m_formatPicker = new QComboBox(bar);
    m_formatPicker->setAccessibleName(text("format.label"));
    for (const ImageFormat format : kAllImageFormats) {
        // Each item stores the format's enum value as its data, so lookups go by value and not by
        // position.
        m_formatPicker->addItem(toQString(displayName(format)), static_cast<int>(format));
    }
    // activated fires only when the user chooses an item, not on the setCurrentIndex in
    // refreshControls, so syncing the picker never writes back to the workspace.
    connect(m_formatPicker, &QComboBox::activated, this, [this](int index) {
        m_workspace.setOutputFormat(static_cast<ImageFormat>(m_formatPicker->itemData(index).toInt()));
    });
    layout->addWidget(m_formatPicker);

    m_qualityLabel = new QLabel(bar);
    m_qualityLabel->setMinimumWidth(90);
    layout->addWidget(m_qualityLabel);
    m_qualitySlider = new QSlider(Qt::Horizontal, bar);
    // The range 1 to 100 holds whole qualities; refreshControls rounds the workspace's value to
    // fit.
    m_qualitySlider->setRange(1, 100);
    m_qualitySlider->setSingleStep(1);
    m_qualitySlider->setPageStep(5);
    m_qualitySlider->setMinimumWidth(160);
    m_qualitySlider->setToolTip(text("quality.sliderHelp"));
    m_qualitySlider->setAccessibleName(text("quality.sliderHelp"));
    // A drag only marks the change; its release re-encodes once.
    connect(m_qualitySlider, &QSlider::sliderPressed, this, [this] { m_workspace.setQualitySliderEditing(true); });
    connect(m_qualitySlider, &QSlider::sliderReleased, this, [this] { m_workspace.setQualitySliderEditing(false); });
    // valueChanged fires on every step of a drag and on keyboard moves. The pressed and released
    // handlers tell the workspace whether a drag is under way.
    connect(m_qualitySlider, &QSlider::valueChanged, this, [this](int value) { m_workspace.setQuality(value); });
    layout->addWidget(m_qualitySlider, 1);

    m_exportAllButton = new QPushButton(QIcon::fromTheme(QStringLiteral("document-save")), text("menu.exportAll"), bar);
    m_exportAllButton->setToolTip(text("controls.exportAllHelp"));
    connect(m_exportAllButton, &QPushButton::clicked, this, &BatchWindow::promptExportAll);
    layout->addWidget(m_exportAllButton);
    return bar;
}

QWidget* BatchWindow::createEmptyPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setPixmap(QIcon::fromTheme(QStringLiteral("image-x-generic"), style()->standardIcon(QStyle::SP_FileIcon))
                        .pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* title = new QLabel(text("drop.title"), page);
    QFont large = title->font();
    // The title is 1.6 times the base size; for example, a 10 pt font becomes 16 pt.
    large.setPointSizeF(large.pointSizeF() * 1.6);
    title->setFont(large);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* formats = new QLabel(text("drop.formats"), page);
    formats->setAlignment(Qt::AlignCenter);
    // PlaceholderText dims the formats line beneath the title.
    formats->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(formats);
    m_chooseFiles = new QPushButton(text("drop.chooseFiles"), page);
    connect(m_chooseFiles, &QPushButton::clicked, this, &BatchWindow::promptImport);
    auto* buttonLine = new QHBoxLayout;
    buttonLine->addStretch(1);
    buttonLine->addWidget(m_chooseFiles);
    buttonLine->addStretch(1);
    layout->addLayout(buttonLine);
    layout->addStretch(1);
    return page;
}

QWidget* BatchWindow::createListPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    m_imageList = new QListWidget(page);
    // Several rows can be selected for Delete. InternalMove lets rows be dragged only within this
    // list.
    m_imageList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_imageList->setDragDropMode(QAbstractItemView::InternalMove);
    m_imageList->setDefaultDropAction(Qt::MoveAction);
    m_imageList->setAlternatingRowColors(true);
    // The list's own reordering moves the workspace's images; the rows are
    // then laid out again from the workspace's order.
    connect(m_imageList->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int start, int end, const QModelIndex&, int destination) {
                std::vector<std::size_t> offsets;
                for (int offset = start; offset <= end; ++offset) offsets.push_back(static_cast<std::size_t>(offset));
                // Queued, so the workspace reorders only after the list's model has finished
                // handling its own move.
                QMetaObject::invokeMethod(
                    this, [this, offsets, destination] { m_workspace.moveImages(offsets, static_cast<std::size_t>(destination)); },
                    Qt::QueuedConnection);
            });
    connect(m_imageList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // Rows are widgets set on items; qobject_cast gives null for an item without one, and that
        // item is ignored.
        if (auto* row = qobject_cast<ImageRow*>(m_imageList->itemWidget(item))) showComparison(row->image());
    });
    auto* remove = new QShortcut(QKeySequence::Delete, m_imageList);
    // WidgetShortcut makes Delete and Space act only while the list has focus, not while the
    // slider or another control has it.
    remove->setContext(Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, &BatchWindow::removeSelectedRows);
    auto* compare = new QShortcut(QKeySequence(Qt::Key_Space), m_imageList);
    compare->setContext(Qt::WidgetShortcut);
    connect(compare, &QShortcut::activated, this, [this] {
        // Space reuses the activation path, so it opens the same comparison as activating the row.
        if (QListWidgetItem* item = m_imageList->currentItem()) Q_EMIT m_imageList->itemActivated(item);
    });
    // Stretch 3 against the failures' 1 gives the list three quarters of the spare height.
    layout->addWidget(m_imageList, 3);

    m_failures = new QWidget(page);
    m_failuresLayout = new QVBoxLayout(m_failures);
    m_failuresLayout->setContentsMargins(6, 4, 6, 4);
    // The title stays at index 0 of the failures layout; rebuildFailures removes entries from
    // index 1 onward.
    m_failuresTitle = titleLabel(text("import.failuresSection"), m_failures);
    m_failuresLayout->addWidget(m_failuresTitle);
    auto* failureScroll = new QScrollArea(page);
    failureScroll->setWidgetResizable(true);
    failureScroll->setFrameShape(QFrame::NoFrame);
    failureScroll->setWidget(m_failures);
    failureScroll->setObjectName(QStringLiteral("failureScroll"));
    layout->addWidget(failureScroll, 1);
    return page;
}

QWidget* BatchWindow::createFooter() {
    auto* footer = new QWidget(this);
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(8, 4, 8, 6);
    m_countLabel = new QLabel(footer);
    layout->addWidget(m_countLabel);
    m_totalsLabel = new QLabel(footer);
    QFont strong = m_totalsLabel->font();
    strong.setBold(true);
    m_totalsLabel->setFont(strong);
    layout->addWidget(m_totalsLabel);
    layout->addStretch(1);
    m_progressBar = new QProgressBar(footer);
    m_progressBar->setFixedWidth(kProgressBarWidth);
    m_progressBar->setTextVisible(false);
    m_progressBar->setToolTip(text("controls.progressHelp"));
    layout->addWidget(m_progressBar);
    m_progressLabel = new QLabel(footer);
    m_progressLabel->setToolTip(text("controls.progressHelp"));
    layout->addWidget(m_progressLabel);
    auto* history = new QToolButton(footer);
    history->setObjectName(QStringLiteral("historyButton"));
    history->setText(text("history.title"));
    history->setCheckable(true);
    history->setAutoRaise(true);
    // The dock's own toggle, so the button, the menu item and the dock's
    // close box agree.
    QMetaObject::invokeMethod(this, [this, history] { history->setDefaultAction(m_historyAction); },
                              Qt::QueuedConnection);
    layout->addWidget(history);
    return footer;
}

ImageRow* BatchWindow::row(const QUuid& imageID) const {
    // Null when no row shows an image with that id.
    return m_rows.value(imageID, nullptr);
}

// Rows in the list's visual order; items without an ImageRow widget are skipped.
std::vector<ImageRow*> BatchWindow::rows() const {
    std::vector<ImageRow*> ordered;
    for (int index = 0; index < m_imageList->count(); ++index) {
        if (auto* row = qobject_cast<ImageRow*>(m_imageList->itemWidget(m_imageList->item(index)))) {
            ordered.push_back(row);
        }
    }
    return ordered;
}

void BatchWindow::syncRows() {
    const std::vector<ImportedImagePtr>& images = m_workspace.images();
    // The common change is an import that appends: the rows there stay, and
    // only the new ones are made. Anything else lays the list out again.
    const std::vector<ImageRow*> current = rows();
    // This tests for the append case. The list must have no more rows than there are images, the
    // map must have one entry per row, and each row must show the image at its position. For
    // example, rows [A, B] with images [A, B, C] keep both rows and make only C, while images [B,
    // A, C] rebuild all three.
    bool isPrefix = current.size() <= images.size() && current.size() == static_cast<std::size_t>(m_rows.size());
    for (std::size_t index = 0; isPrefix && index < current.size(); ++index) {
        isPrefix = current[index]->image() == images[index];
    }
    std::size_t first = current.size();
    if (!isPrefix) {
        m_imageList->clear();
        // The map is emptied along with the list, so it never holds rows that are no longer shown.
        m_rows.clear();
        first = 0;
    }
    for (std::size_t index = first; index < images.size(); ++index) {
        const ImportedImagePtr& image = images[index];
        auto* item = new QListWidgetItem(m_imageList);
        // The row is made without a parent; setItemWidget places it in the list's viewport.
        auto* row = new ImageRow(m_workspace, image);
        // The item is sized from the row's own size hint, so each entry is as tall as its row.
        item->setSizeHint(row->sizeHint());
        m_imageList->setItemWidget(item, row);
        m_rows.insert(image->id(), row);
        connect(row, &ImageRow::compareRequested, this, &BatchWindow::showComparison);
        // A change in an image's encode state refreshes the footer totals and progress.
        connect(image.get(), &ImportedImage::encodeStateChanged, this, &BatchWindow::refreshControls);
    }
    refreshControls();
}

void BatchWindow::rebuildFailures() {
    // Removes everything after the title, including the stretch added by the previous run. A
    // stretch's widget() is null, so deleting it as a widget does nothing.
    while (m_failuresLayout->count() > 1) {
        QLayoutItem* item = m_failuresLayout->takeAt(1);
        delete item->widget();
        delete item;
    }
    for (const ImportFailure& failure : m_workspace.importFailures()) {
        m_failuresLayout->addWidget(new FailureRow(m_workspace, failure, m_failures));
    }
    // The stretch keeps the failure rows at the top of the scroll area.
    m_failuresLayout->addStretch(1);
    refreshControls();
}

void BatchWindow::refreshControls() {
    const bool hasImages = !m_workspace.images().empty();
    const bool hasFailures = !m_workspace.importFailures().empty();
    // The list page shows whenever there are images or failures; only when both are empty does the
    // drop page return.
    m_pages->setCurrentIndex(hasImages || hasFailures ? kListPage : kEmptyPage);
    // Two levels up from m_failures are the viewport and then the scroll area. Hiding the scroll
    // area gives the list the whole height when there are no failures.
    m_failures->parentWidget()->parentWidget()->setVisible(hasFailures);

    // Rounded to the slider's whole steps; for example, 72.5 shows as 73, since lround rounds
    // halves away from zero.
    const int quality = static_cast<int>(std::lround(m_workspace.quality()));
    // Left alone during a drag, so an update cannot pull the handle from under the user. The
    // blocker keeps this setValue from calling setQuality again.
    if (m_qualitySlider->value() != quality && !m_qualitySlider->isSliderDown()) {
        const QSignalBlocker blocker(m_qualitySlider);
        m_qualitySlider->setValue(quality);
    }
    m_qualityLabel->setText(text("quality.label", {QString::number(quality)}));
    const int formatIndex = m_formatPicker->findData(static_cast<int>(m_workspace.outputFormat()));
    // findData gives -1 for a format not in the picker, and setting -1 clears the selection.
    if (formatIndex != m_formatPicker->currentIndex()) m_formatPicker->setCurrentIndex(formatIndex);

    const bool canExport = BatchPresentation::canExportAll(m_workspace);
    m_exportAllButton->setEnabled(canExport);
    if (m_exportAllAction) m_exportAllAction->setEnabled(canExport);

    const int count = static_cast<int>(m_workspace.images().size());
    m_countLabel->setText(BatchPresentation::imageCountText(count));
    m_totalsLabel->setText(BatchPresentation::totalsText(m_workspace));
    // The maximum is at least 1, because a range of 0 to 0 makes the bar show a busy animation.
    // With no images the range is 0 to 1 at value 0.
    m_progressBar->setRange(0, std::max(count, 1));
    m_progressBar->setValue(m_workspace.encodingCompletedCount());
    m_progressLabel->setText(BatchPresentation::progressText(m_workspace));
}

void BatchWindow::refreshProfileMenu() {
    QMenu* menu = m_profileButton->menu();
    // Rebuilt whole on each change; clear deletes the menu's old actions along with their
    // connections.
    menu->clear();
    const std::optional<QString>& applied = m_workspace.appliedProfileName();
    // Shows the applied profile's name, or the placeholder when none is applied.
    m_profileButton->setText(applied.value_or(text("profiles.menu.placeholder")));
    const std::vector<ExportProfile>& profiles = m_workspace.exportProfiles();
    if (profiles.empty()) {
        // A disabled entry, so the popup never opens empty.
        menu->addAction(text("profiles.menu.none"))->setEnabled(false);
        return;
    }
    for (const ExportProfile& profile : profiles) {
        QAction* action = menu->addAction(toQString(profile.name));
        action->setCheckable(true);
        // Checked by comparing names, so any profile whose name equals the applied name is ticked.
        action->setChecked(applied && *applied == toQString(profile.name));
        // The profile is captured by value, so the action applies the copy taken at this rebuild.
        connect(action, &QAction::triggered, this, [this, profile] { m_workspace.applyExportProfile(profile); });
    }
}

void BatchWindow::refreshExportAlert() {
    const std::optional<QString>& message = m_workspace.exportError();
    if (!message) {
        // When the message has been cleared, any alert still open is closed.
        if (m_exportAlert) m_exportAlert->close();
        return;
    }
    if (!m_exportAlert) {
        // Only one alert exists at a time. It is parented to this window and deletes itself once
        // dismissed.
        m_exportAlert = new QMessageBox(QMessageBox::Warning, text("export.errorTitle"), *message, QMessageBox::Ok, this);
        m_exportAlert->setAttribute(Qt::WA_DeleteOnClose);
        // Dismissing the alert is what clears the message.
        connect(m_exportAlert, &QMessageBox::finished, this, [this] { m_workspace.setExportError(std::nullopt); });
        // open() shows the box window-modal and returns at once.
        m_exportAlert->open();
    } else {
        // A new error while the alert is up replaces its text instead of stacking another box.
        m_exportAlert->setText(*message);
    }
}

void BatchWindow::removeSelectedRows() {
    // Images are gathered first and removed afterwards, because each removal may change the list
    // and delete the items being walked.
    std::vector<ImportedImagePtr> selected;
    for (QListWidgetItem* item : m_imageList->selectedItems()) {
        if (auto* row = qobject_cast<ImageRow*>(m_imageList->itemWidget(item))) selected.push_back(row->image());
    }
    for (const ImportedImagePtr& image : selected) m_workspace.removeImage(image);
}

void BatchWindow::importPaths(std::vector<std::filesystem::path> paths) {
    if (paths.empty()) return;
    // Not awaited: the rows appear as the inspections come back.
    m_workspace.importFiles(std::move(paths));
}

void BatchWindow::promptImport() {
    auto* dialog = new QFileDialog(this, text("controls.importHelp"));
    // Each dialog deletes itself when closed, so repeated imports leave no dialogs behind.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Several existing files can be picked at once; filesSelected fires only when the dialog is
    // accepted.
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(importNameFilter());
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        std::vector<std::filesystem::path> paths;
        for (const QString& file : files) paths.emplace_back(file.toStdString());
        importPaths(std::move(paths));
    });
    dialog->open();
}

void BatchWindow::promptExportAll() {
    // Returns without a dialog when the workspace cannot export everything.
    if (!BatchPresentation::canExportAll(m_workspace)) return;
    auto* dialog = new QFileDialog(this, text("export.chooseFolder.message"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    // Only folders are listed, and fileSelected gives the chosen folder.
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, text("export.chooseFolder.prompt"));
    // Starts in the folder of the last applied profile when one is known; otherwise the dialog
    // uses its default.
    if (const auto& folder = m_workspace.lastAppliedProfileFolder()) {
        dialog->setDirectory(QString::fromStdString(folder->string()));
    }
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        // What failed shows in its row.
        m_workspace.exportAll(std::filesystem::path(folder.toStdString()));
    });
    dialog->open();
}

void BatchWindow::showComparison(const ImportedImagePtr& image) {
    // Each request opens its own comparison dialog, which is deleted when closed.
    auto* dialog = new ComparisonDialog(m_workspace, image, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void BatchWindow::dragEnterEvent(QDragEnterEvent* event) {
    // The drag is accepted if at least one URL is a local file. A mix with other URLs is still
    // accepted, and the drop then skips the others.
    if (event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls()) {
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
        }
    }
    event->ignore();
}

void BatchWindow::dropEvent(QDropEvent* event) {
    // Files in the order they were dropped; folders are not opened up (they
    // end as failures, like any file that is not an image). Items that are
    // not local files are skipped.
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // localPath carries the file name's bytes through Qt's file-name encoding.
        if (url.isLocalFile()) paths.push_back(localPath(url));
    }
    // A drop made only of URLs that are not local files is refused.
    if (paths.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    importPaths(std::move(paths));
}

}  // namespace tessvane
