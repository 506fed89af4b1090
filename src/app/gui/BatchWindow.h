/*
 * Declares the batch window, which reads its state from one BatchViewModel it holds by reference
 * and sends every user action back to it. Every action and widget pointer starts null, and the
 * window fills them in as it builds its menus, toolbar, pages and footer. The public getters
 * expose those widgets so tests and screenshots can inspect what the user sees. The protected drag
 * and drop overrides and the prompt methods both lead to importing files. The history dock, the
 * comparison dialog and the export alert sit alongside the main list.
 */
#pragma once

#ifndef Q_MOC_RUN
#include "app/core/ImportedImage.h"
#endif

#include <QHash>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>

// Forward declarations are enough here because the class only stores pointers to these types, so
// the full Qt headers are only needed in the implementation.
class QAction;
class QComboBox;
class QDockWidget;
class QLabel;
class QListWidget;

class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tessvane {

class BatchViewModel;
class HistoryPanel;
class ImageRow;

// The batch window: drop or choose images, watch them encode, set the
// global and per-image quality, the format or a profile, compare, export,
// and undo from the history. It shows the workspace's published state and
// calls the workspace; every rule lives there.
class BatchWindow : public QMainWindow {
    Q_OBJECT

public:
    // The window stores a reference to the workspace and does not own it, so the workspace must
    // outlive the window.
    explicit BatchWindow(BatchViewModel& workspace, QWidget* parent = nullptr);
    ~BatchWindow() override;

    // The menu commands.
    QAction* importAction() const { return m_importAction; }
    QAction* exportAllAction() const { return m_exportAllAction; }
    QAction* increaseQualityAction() const { return m_increaseQualityAction; }
    QAction* decreaseQualityAction() const { return m_decreaseQualityAction; }
    QAction* historyAction() const { return m_historyAction; }
    QAction* settingsAction() const { return m_settingsAction; }
    QAction* aboutAction() const { return m_aboutAction; }
    QAction* helpAction() const { return m_helpAction; }

    // What the user sees, for tests and screenshots.
    QListWidget* imageList() const { return m_imageList; }
    ImageRow* row(const QUuid& imageID) const;
    std::vector<ImageRow*> rows() const;
    QWidget* failureList() const { return m_failures; }
    QStackedWidget* pages() const { return m_pages; }
    QPushButton* chooseFilesButton() const { return m_chooseFiles; }
    QPushButton* exportAllButton() const { return m_exportAllButton; }
    QSlider* qualitySlider() const { return m_qualitySlider; }
    QLabel* qualityLabel() const { return m_qualityLabel; }
    QComboBox* formatPicker() const { return m_formatPicker; }
    QToolButton* profileButton() const { return m_profileButton; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QLabel* progressLabel() const { return m_progressLabel; }
    QLabel* countLabel() const { return m_countLabel; }
    QLabel* totalsLabel() const { return m_totalsLabel; }
    QDockWidget* historyDock() const { return m_historyDock; }
    HistoryPanel* historyPanel() const { return m_historyPanel; }
    // The QPointer converts to a plain pointer, so this returns null once the alert box has been
    // deleted.
    QMessageBox* exportAlert() const { return m_exportAlert; }

    // The file chooser, the folder chooser of export all, and the
    // comparison of one image.
    void promptImport();
    void promptExportAll();
    void showComparison(const ImportedImagePtr& image);

protected:
    // In Qt a drop is only delivered after the matching drag enter event accepts the drag, so both
    // overrides are needed for drag and drop importing to work.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createMenus();
    QWidget* createToolbar();
    QWidget* createEmptyPage();
    QWidget* createListPage();
    QWidget* createFooter();
    void syncRows();
    void rebuildFailures();
    void refreshControls();
    void refreshProfileMenu();
    void refreshExportAlert();
    void removeSelectedRows();
    // Takes the list by value, so the caller's vector can be moved in and the method may consume
    // it.
    void importPaths(std::vector<std::filesystem::path> paths);

    // A reference and not a pointer, so it can never be reseated or null during the window's
    // lifetime.
    BatchViewModel& m_workspace;

    QAction* m_importAction = nullptr;
    QAction* m_exportAllAction = nullptr;
    QAction* m_increaseQualityAction = nullptr;
    QAction* m_decreaseQualityAction = nullptr;
    QAction* m_historyAction = nullptr;
    QAction* m_settingsAction = nullptr;
    // Unlike the other actions, this one has no public getter.
    QAction* m_quitAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_helpAction = nullptr;

    QStackedWidget* m_pages = nullptr;
    QPushButton* m_chooseFiles = nullptr;
    QListWidget* m_imageList = nullptr;
    // Maps each image's id to the row widget that shows it, so a row can be found without scanning
    // the list widget.
    QHash<QUuid, ImageRow*> m_rows;
    QWidget* m_failures = nullptr;
    QLabel* m_failuresTitle = nullptr;
    QVBoxLayout* m_failuresLayout = nullptr;

    QToolButton* m_profileButton = nullptr;
    QComboBox* m_formatPicker = nullptr;
    QLabel* m_qualityLabel = nullptr;
    QSlider* m_qualitySlider = nullptr;
    QPushButton* m_exportAllButton = nullptr;

    QLabel* m_countLabel = nullptr;
    QLabel* m_totalsLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_progressLabel = nullptr;

    QDockWidget* m_historyDock = nullptr;
    HistoryPanel* m_historyPanel = nullptr;
    // A QPointer clears itself when the message box is destroyed, so the window can tell whether
    // an alert is still open.
    QPointer<QMessageBox> m_exportAlert;
};

}  // namespace tessvane
