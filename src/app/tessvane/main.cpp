// tessvane: the desktop app, its batch window with the files given on the
// command line imported. With --headless it runs the app's services without
// a window (no display needed): the workspace with its saved
// session, the local API when it is enabled in the settings file, the
// enabled hot folders and the automation on the session bus (the bus starts
// it this way on demand). It runs until SIGTERM or SIGINT, or until a
// window takes the automation over, then saves the session and exits 0.
// With --compress it hands files to the running app's compress action.

#include "app/core/AppSettings.h"
#include "app/core/AutomationService.h"
#include "app/core/CompressLauncher.h"
#include "app/core/BatchViewModel.h"
#include "app/core/HotFoldersManager.h"
#include "app/core/LanguageManager.h"
#include "app/core/LocalAPIController.h"
#include "app/core/QtBridge.h"
#include "app/core/UnixSignalWatcher.h"
#include "app/gui/TessvaneApp.h"
#include "common/Localization.h"
#include "common/AtomicFile.h"
#include "storage/JSONFileStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QProcess>
#include <QStringList>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>
#include <optional>
#include <utility>

namespace {

using namespace tessvane;

constexpr int kUsageStatus = 64;

int runHeadless(QCoreApplication& app) {
    // Temporaries left by a write that was killed half-way.
    removeStaleTemporaries(JSONFileStore::folder());

    UnixSignalWatcher signals({SIGTERM, SIGINT});
    BatchViewModel workspace;
    LocalAPIController localAPI(workspace);
    if (LocalAPISettings::isEnabled()) {
        if (localAPI.isRunning()) {
            std::fprintf(stderr, "tessvane: local API listening on 127.0.0.1:%d\n", localAPI.port());
        } else {
            std::fprintf(stderr, "tessvane: local API not started: %s\n", localAPI.lastErrorText().toUtf8().constData());
        }
    }
    // Hot-folder conversions take their turn with the workspace's encodes,
    // within the same cores and memory budget.
    std::optional<HotFoldersManager> hotFolders(std::in_place, HotFoldersManager::Options{workspace.workerAdmission(), {}});
    // Without a window, the error log is the terminal: what the first
    // start of the watchers found, then each new entry.
    const auto reportError = [](const HotFolderActivity& entry) {
        if (!entry.error) return;
        std::fprintf(stderr, "tessvane: hot folder %s: %s%s%s\n", entry.hotFolderName.c_str(),
                     entry.sourceFileName.c_str(), entry.sourceFileName.empty() ? "" : ": ", entry.error->c_str());
    };
    const std::vector<HotFolderActivity>& startLog = hotFolders->recentActivity();
    std::for_each(startLog.rbegin(), startLog.rend(), reportError);
    QObject::connect(&*hotFolders, &HotFoldersManager::recentActivityChanged, &app, [&hotFolders, reportError] {
        if (!hotFolders->recentActivity().empty()) reportError(hotFolders->recentActivity().front());
    });
    // Scripts and file managers reach the app through the session bus. A
    // window opened later takes the name over: this instance then ends, so
    // that one app runs the hot folders and the local API.
    std::optional<AutomationService> automation(std::in_place, AutomationService::Options{workspace.workerAdmission()});
    if (const auto problem =
            automation->exportOn(QDBusConnection::sessionBus(), AutomationService::NamePolicy::yieldToWindow)) {
        std::fprintf(stderr, "tessvane: automation not available: %s\n", problem->toUtf8().constData());
    }
    QObject::connect(&*automation, &AutomationService::nameLost, &app, [&app] {
        std::fprintf(stderr, "tessvane: the Tessvane window took over; this instance ends\n");
        app.quit();
    });
    QObject::connect(&signals, &UnixSignalWatcher::received, &app, [&app] { app.quit(); });
    const int status = app.exec();
    // Calls in flight are stopped before the capacity they share goes.
    automation.reset();
    localAPI.stop();
    // Watchers stop before the workspace they take their shares from.
    hotFolders.reset();
    // Encodes in flight are stopped and their tasks wound up before the
    // session is written and the process ends.
    workspace.shutDown();
    workspace.persistImportSession();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setOrganizationName(QStringLiteral("Tessvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSVANE_VERSION));

    if (argc >= 2 && std::strcmp(argv[1], "--compress") == 0) {
        QCoreApplication app(argc, argv);
        Localization::setLanguage(LanguageManager::shared().effectiveIdentifier());
        return runCompressLauncher(std::vector<std::string>(argv + 2, argv + argc));
    }
    bool headless = false;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tessvane %s\n", TESSVANE_VERSION);
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "tessvane: unknown option %s\nusage: tessvane [FILE...] | --headless | --compress FILE... | --version\n",
                         argv[i]);
            return kUsageStatus;
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (headless) {
        QCoreApplication app(argc, argv);
        Localization::setLanguage(LanguageManager::shared().effectiveIdentifier());
        return runHeadless(app);
    }
    QApplication app(argc, argv);
    // The user's choice, else the system's language: read once, at start.
    Localization::setLanguage(LanguageManager::shared().effectiveIdentifier());
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.tessvane.Tessvane")));
    QApplication::setDesktopFileName(QStringLiteral("org.tessvane.Tessvane"));
    removeStaleTemporaries(JSONFileStore::folder());
    TessvaneApp tessvane;
    tessvane.openFiles(std::move(files));
    // Logging out ends the app with SIGTERM: it saves its session as when
    // its window is closed.
    UnixSignalWatcher signals({SIGTERM, SIGINT});
    QObject::connect(&signals, &UnixSignalWatcher::received, &app, [] { QApplication::quit(); });
    const int status = app.exec();
    tessvane.shutDown();
    // A new language: the new instance starts once this one's session is
    // saved, so that it opens the same images.
    if (LanguageManager::isRelaunchRequested()) QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
    return status;
}
