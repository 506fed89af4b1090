#pragma once

#include "app/AppTestSupport.h"
#include "app/gui/BatchWindow.h"
#include "app/gui/ImageRow.h"

#include <QApplication>
#include <QFileDialog>
#include <QMimeData>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Failed comparisons of texts print the texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tessvane::test {

// The window tests' application: a real QApplication on the offscreen
// platform (no display needed), made before anything else.
QApplication& guiApplication();

// A workspace and its window, shown, with the app tests' instrumented
// encoder behind the workspace.
class WindowTest : public WorkspaceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    BatchWindow& window() { return *m_window; }
    BatchViewModel& model() { return *m_model; }
    void openWindow(BatchViewModel::Options options);

    // Drops the paths on the window as a file manager does (file URLs in a
    // QMimeData); returns whether the window accepted the drop.
    bool dropPaths(const std::vector<std::filesystem::path>& paths);
    std::vector<std::string> rowNames() const;
    // The file dialog the window has open, once it shows.
    QFileDialog* openDialog() const;

    std::unique_ptr<BatchViewModel> m_model;
    std::unique_ptr<BatchWindow> m_window;
};

}  // namespace tessvane::test
