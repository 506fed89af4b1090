/*
 * Supplies the shared fixture for window tests: one process-wide QApplication on the offscreen
 * platform, a view model and window built on demand, and helpers that drive the window with
 * synthesized drag-and-drop events, read its row names and wait for a file dialog. SetUp makes the
 * application before the workspace fixture runs. TearDown destroys the window before it shuts down
 * and releases the model the window refers to.
 */
#include "GuiTestSupport.h"

#include "app/core/QtBridge.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>

namespace tessvane::test {

QApplication& guiApplication() {
    // Built on the first call and never deleted, so it lives for the whole process; argc and argv
    // are static because QApplication keeps references to them.
    static QApplication* app = [] {
        // A QT_QPA_PLATFORM already set in the environment is kept; only an unset or empty one
        // becomes offscreen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tessvane_gui_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

void WindowTest::SetUp() {
    guiApplication();
    WorkspaceTest::SetUp();
}

void WindowTest::TearDown() {
    // The window goes first because it was built with a reference to the model; the model is shut
    // down only if openWindow created one.
    m_window.reset();
    if (m_model) m_model->shutDown();
    m_model.reset();
    WorkspaceTest::TearDown();
}

void WindowTest::openWindow(BatchViewModel::Options options) {
    m_model = std::make_unique<BatchViewModel>(std::move(options));
    m_window = std::make_unique<BatchWindow>(*m_model);
    m_window->show();
    spinFor(std::chrono::milliseconds(20));
}

bool WindowTest::dropPaths(const std::vector<std::filesystem::path>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& path : paths) urls.append(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    data.setUrls(urls);
    const QPoint centre = m_window->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window.get(), &enter);
    // If the window refuses the enter event, no drop is sent and the helper reports failure.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window.get(), &drop);
    return drop.isAccepted();
}

std::vector<std::string> WindowTest::rowNames() const {
    std::vector<std::string> names;
    for (ImageRow* row : m_window->rows()) names.push_back(toStdString(fileDisplayName(row->image()->source())));
    return names;
}

QFileDialog* WindowTest::openDialog() const {
    QFileDialog* found = nullptr;
    spinUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // The last visible file dialog among the top-level widgets is kept; if none shows
            // within ten seconds, found stays null and null is returned.
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) found = dialog;
        }
        return found != nullptr;
    }, std::chrono::seconds(10));
    return found;
}

}  // namespace tessvane::test
