// The batch window under load, on the offscreen platform, for
// bench/window.sh:
//
//   tessvane_window_driver FILE...
//
// Drops the files on the window the way a file manager does (file URLs in a
// drop event), then prints the time until the first row shows its
// thumbnail, until every row is there, and until every image is encoded,
// with the event loop's longest stall while they encode (a 1 ms timer's
// longest late arrival, and the longest stretch of the main thread's own
// work) and the peak resident memory.
//
// Runs with its own storage folder so that the user's session is untouched.

#include "app/core/BatchViewModel.h"
#include "app/gui/BatchWindow.h"
#include "app/gui/ImageRow.h"
#include "StallMeter.h"

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using namespace tessvane;

long peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

bool hasThumbnail(const BatchWindow& window) {
    for (ImageRow* row : window.rows()) {
        const QLabel* thumbnail = row->findChild<QLabel*>();
        if (thumbnail && !thumbnail->pixmap().isNull()) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path storage = std::filesystem::temp_directory_path() / "tessvane-window-bench";
    std::filesystem::remove_all(storage);
    setenv("XDG_DATA_HOME", storage.c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 64;
    }
    BatchViewModel::Options options;
    options.restoreSession = false;
    BatchViewModel workspace(options);
    BatchWindow window(workspace);
    window.show();
    QCoreApplication::processEvents();

    QMimeData data;
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) urls.append(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
    data.setUrls(urls);
    const std::size_t total = urls.size();

    bench::StallMeter stalls;
    QElapsedTimer clock;
    stalls.start();
    clock.start();
    // A drag enters the window, then drops, as from a file manager.
    QDragEnterEvent enter(window.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QDropEvent drop(QPointF(window.rect().center()), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    if (!drop.isAccepted()) {
        std::fprintf(stderr, "the window refused the drop\n");
        return 1;
    }
    qint64 firstThumbnail = -1;
    qint64 allRows = -1;
    while (true) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (firstThumbnail < 0 && hasThumbnail(window)) firstThumbnail = clock.elapsed();
        if (allRows < 0 && workspace.images().size() + workspace.importFailures().size() == total) {
            allRows = clock.elapsed();
        }
        if (allRows >= 0 && !workspace.isEncoding() && !workspace.hasPendingRecompute()) break;
        if (clock.elapsed() > 3'600'000) return 1;
    }
    const qint64 allEncoded = clock.elapsed();
    std::printf("files %zu (images %zu, import failures %zu)\n", total, workspace.images().size(),
                workspace.importFailures().size());
    std::printf("first thumbnail after the drop   %lld ms\n", static_cast<long long>(firstThumbnail));
    std::printf("every row in place               %.1f s\n", static_cast<double>(allRows) / 1000);
    std::printf("every image encoded              %.1f s\n", static_cast<double>(allEncoded) / 1000);
    std::printf("longest event-loop stall         %.1f ms (longest main-thread work %.1f ms)\n", stalls.longestMs(),
                stalls.longestWorkMs());
    std::printf("peak resident memory             %ld MB (memory budget %d MB)\n", peakResidentMB(),
                workspace.memoryBudgetMB());
    workspace.shutDown();
    return 0;
}
