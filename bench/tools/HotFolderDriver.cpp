// Runs the app's hot folders without a window, for bench/hot-folders.sh:
//
//   tessvane_hot_folder_driver SOURCE DESTINATION FILES_DIR [--api]
//
// Watches SOURCE (converting to JPEG at 75 into DESTINATION), then copies
// every file of FILES_DIR into SOURCE as fast as it can, the way a user
// drops a folder of photos, and counts the conversions as the hot folder
// reports them until every file is converted and nothing more happens for a
// few seconds. Prints the files, the conversions (and how many files were
// converted more than once), the failures, the time from the first byte
// written to the first output (what a user waits before the first result),
// the time from the last byte written to the last output, and the peak
// resident memory with the workspace's memory budget.
//
// With --api the workspace's local API also runs (its port and token from
// the settings file, as tessvane --headless reads them), so that a client
// can import and export through it while the hot folder converts; the
// driver then waits for SIGTERM before it exits, and prints the API's share
// of the run as the client measures it in the script.
//
// With HOT_FOLDER_TIMELINE set to a file, each conversion appends its wall
// clock time (seconds since the epoch) there, so that the script can count
// the conversions made while its API client ran.
//
// Runs with its own storage folder (XDG_DATA_HOME) so that the user's files
// are untouched.

#include "app/core/BatchViewModel.h"
#include "app/core/HotFoldersManager.h"
#include "app/core/LocalAPIController.h"
#include "app/core/UnixSignalWatcher.h"
#include "storage/JSONFileStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tessvane;
using Clock = std::chrono::steady_clock;

long peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOURCE DESTINATION FILES_DIR [--api]\n", argv[0]);
        return 64;
    }
    const std::filesystem::path source = argv[1];
    const std::filesystem::path destination = argv[2];
    const std::filesystem::path filesDir = argv[3];
    const bool withAPI = argc > 4 && std::strcmp(argv[4], "--api") == 0;

    QCoreApplication::setOrganizationName(QStringLiteral("Tessvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessvane"));
    QCoreApplication app(argc, argv);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(filesDir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::filesystem::create_directories(source);

    BatchViewModel::Options options;
    options.restoreSession = false;
    BatchViewModel workspace(options);
    std::optional<LocalAPIController> localAPI;
    if (withAPI) localAPI.emplace(workspace);
    HotFoldersManager manager(HotFoldersManager::Options{workspace.workerAdmission(), std::nullopt});
    const HotFolder folder{Uuid::random(), "bench", source, destination, std::nullopt, ImageFormat::jpeg, 75, true};
    manager.upsert(folder);

    std::map<std::string, int> conversions;
    int failures = 0;
    FILE* timeline = nullptr;
    if (const char* path = std::getenv("HOT_FOLDER_TIMELINE")) timeline = std::fopen(path, "w");
    Clock::time_point lastOutput;
    std::optional<Clock::time_point> firstOutput;
    QObject::connect(&manager, &HotFoldersManager::recentActivityChanged, &app, [&] {
        if (manager.recentActivity().empty()) return;
        const HotFolderActivity& entry = manager.recentActivity().front();
        if (entry.error) {
            ++failures;
            std::fprintf(stderr, "failed: %s: %s\n", entry.sourceFileName.c_str(), entry.error->c_str());
        } else {
            ++conversions[entry.sourceFileName];
        }
        lastOutput = Clock::now();
        if (!firstOutput) firstOutput = lastOutput;
        if (timeline) {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::fprintf(timeline, "%.3f\n", std::chrono::duration<double>(now).count());
            std::fflush(timeline);
        }
    });

    // The first scan of the empty folder is over before the files come.
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    std::atomic<bool> copied{false};
    Clock::time_point lastWrite;
    const Clock::time_point copyStart = Clock::now();
    std::thread copier([&] {
        for (const std::filesystem::path& file : files) {
            std::filesystem::copy_file(file, source / file.filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
        lastWrite = Clock::now();
        copied = true;
    });

    // Done once every file is accounted for and nothing more happens for
    // five seconds (a second conversion of a file would show there).
    const auto handled = [&] {
        int total = failures;
        for (const auto& [name, count] : conversions) total += count > 0 ? 1 : 0;
        return total;
    };
    while (!(copied && handled() >= static_cast<int>(files.size()) && manager.progress().empty())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const Clock::time_point allDone = lastOutput;
    pause.restart();
    while (pause.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    copier.join();

    int total = 0;
    int repeated = 0;
    for (const auto& [name, count] : conversions) {
        total += count;
        if (count > 1) ++repeated;
    }
    std::printf("files                      %zu\n", files.size());
    std::printf("conversions                %d (files converted more than once: %d)\n", total, repeated);
    std::printf("failures                   %d\n", failures);
    std::printf("copy time                  %.1f s\n", secondsBetween(copyStart, lastWrite));
    if (!files.empty()) {
        std::printf("first write -> first output %.1f s\n",
                    secondsBetween(copyStart, firstOutput.value_or(allDone)));
        std::printf("last write -> last output  %.1f s\n", secondsBetween(lastWrite, allDone));
        std::printf("first write -> last output %.1f s\n", secondsBetween(copyStart, allDone));
    }
    std::fflush(stdout);

    if (withAPI) {
        UnixSignalWatcher signals({SIGTERM, SIGINT});
        QObject::connect(&signals, &UnixSignalWatcher::received, &app, [&app] { app.quit(); });
        app.exec();
        localAPI->stop();
    }
    std::printf("peak resident memory       %ld MB (workspace memory budget %d MB)\n", peakResidentMB(),
                workspace.memoryBudgetMB());
    return 0;
}
