// Drives the desktop app's workspace model without a window, for
// bench/workspace.sh:
//
//   tessvane_workspace_driver import FILE...
//       imports the files and waits until every image is encoded; prints the
//       longest stretch during which the main thread's event loop could not
//       run (a 1 ms timer's longest late arrival), the peak resident memory,
//       and the workspace's memory budget;
//   tessvane_workspace_driver requality [--no-prepared] FILE...
//       imports and encodes the files, then changes the quality once and
//       prints how long it took until every image was encoded again, with
//       prepared sources kept (the app's default) or without any.
//
// Runs with its own storage folder so that the user's session is untouched.

#include "app/core/BatchViewModel.h"
#include "storage/JSONFileStore.h"
#include "StallMeter.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tessvane;
using bench::StallMeter;

long peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

bool settle(BatchViewModel& model) {
    QElapsedTimer waited;
    waited.start();
    while (model.isEncoding() || model.hasPendingRecompute()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (waited.elapsed() > 3'600'000) return false;
    }
    return true;
}

int failures(const BatchViewModel& model) {
    int failed = 0;
    for (const auto& image : model.images()) failed += image->encodeState().kind() == EncodeState::Kind::failed;
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path storage = std::filesystem::temp_directory_path() / "tessvane-workspace-bench";
    std::filesystem::remove_all(storage);
    setenv("XDG_DATA_HOME", storage.c_str(), 1);
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s import|requality [--no-prepared] FILE...\n", argv[0]);
        return 64;
    }
    const std::string mode = argv[1];
    int first = 2;
    BatchViewModel::Options options;
    options.restoreSession = false;
    if (mode == "requality" && std::strcmp(argv[first], "--no-prepared") == 0) {
        options.preparedSourceBytes = 0;
        ++first;
    }
    std::vector<std::filesystem::path> files(argv + first, argv + argc);

    BatchViewModel model(options);
    StallMeter stalls;
    QElapsedTimer clock;
    stalls.start();
    clock.start();
    QCoro::waitFor(model.importFiles(files));
    if (!settle(model)) return 1;
    const double importSeconds = static_cast<double>(clock.elapsed()) / 1000;

    if (mode == "import") {
        std::printf("images %zu, failed %d, import failures %zu\n", model.images().size(), failures(model),
                    model.importFailures().size());
        std::printf("import + encode: %.1f s\n", importSeconds);
        std::printf("longest event-loop stall: %.1f ms (late timer); longest main-thread work between waits: %.1f ms CPU\n",
                    stalls.longestMs(), stalls.longestWorkMs());
        std::printf("peak resident memory: %ld MB (encode memory budget %d MB, prepared sources up to %llu MB)\n",
                    peakResidentMB(), model.memoryBudgetMB(),
                    static_cast<unsigned long long>(model.preparedSources().capacityBytes() >> 20));
    } else {
        clock.restart();
        model.setQuality(model.quality() - 10);
        if (!settle(model)) return 1;
        std::printf("images %zu, failed %d, prepared sources held %zu\n", model.images().size(), failures(model),
                    model.preparedSources().size());
        std::printf("first encode: %.1f s; quality change until all encoded again: %.1f s\n", importSeconds,
                    static_cast<double>(clock.elapsed()) / 1000);
    }
    std::filesystem::remove_all(storage);
    return 0;
}
