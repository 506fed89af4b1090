// Renders the desktop app's windows with real images, without a screen, and
// writes them as PNG files, for the README and for looking at a view before
// calling it done (scripts/screenshots.sh runs it on the offscreen platform):
//
//   tessvane_screenshots SAMPLES_DIR OUTPUT_DIR
//
// batch-window.png   rows being encoded, encoded and failed, the footer
// history.png        the window with the export history open after an export
// comparison.png     the before/after comparison of a photo
// settings-*.png     each tab of the settings window (language, api,
//                    profiles, hot-folders, updates)
//
// Runs with its own storage folder (XDG_DATA_HOME) so that the user's files
// are untouched.

#include "app/core/BatchViewModel.h"
#include "app/core/HotFoldersManager.h"
#include "app/core/LanguageManager.h"
#include "app/core/LocalAPIController.h"
#include "app/core/UpdateChecker.h"
#include "app/gui/BatchWindow.h"
#include "app/gui/ComparisonDialog.h"
#include "app/gui/ImageRow.h"
#include "app/gui/SettingsWindow.h"
#include "storage/ExportProfile.h"
#include "storage/HotFolder.h"
#include "common/Localization.h"

#include <QApplication>
#include <QDockWidget>
#include <QTabWidget>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <filesystem>
#include <functional>

namespace {

using namespace tessvane;

bool spinUntil(const std::function<bool()>& condition, int limitMs = 60'000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void settleFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QWidget& widget, const std::filesystem::path& file) {
    settleFor(150);
    const bool saved = widget.grab().save(QString::fromStdString(file.string()));
    std::printf("%s %s\n", saved ? "wrote" : "could not write", file.c_str());
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SAMPLES_DIR OUTPUT_DIR\n", argv[0]);
        return 64;
    }
    const std::filesystem::path samples = argv[1];
    const std::filesystem::path output = argv[2];
    std::filesystem::create_directories(output);
    QApplication app(argc, argv);
    Localization::setLanguage(Localization::languageFromEnvironment().value_or("fr"));

    // A working folder with the samples under friendlier names, and one
    // file that is not an image.
    const std::filesystem::path work = std::filesystem::temp_directory_path() / "tessvane-screenshots";
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work / "out");
    const std::pair<const char*, const char*> files[] = {{"landscape.jpg", "Vacances-plage.jpg"},
                                                         {"landscape.heic", "Sentier.heic"},
                                                         {"screenshot.png", "Capture-tableur.png"},
                                                         {"icon.png", "Logo.png"}};
    std::vector<std::filesystem::path> paths;
    for (const auto& [sample, name] : files) {
        std::filesystem::copy_file(samples / sample, work / name);
        paths.push_back(work / name);
    }
    {
        std::FILE* text = std::fopen((work / "Notes.txt").c_str(), "w");
        std::fputs("pas une image\n", text);
        std::fclose(text);
    }
    paths.push_back(work / "Notes.txt");

    BatchViewModel::Options options;
    options.restoreSession = false;
    BatchViewModel workspace(options);
    BatchWindow window(workspace);
    window.resize(1040, 560);
    window.show();
    auto importing = workspace.importFiles(paths);
    spinUntil([&] { return workspace.images().size() == 4 && workspace.importFailures().size() == 1; });
    workspace.setQualityOverride(workspace.images()[2], 60);
    spinUntil([&] { return !workspace.isEncoding() && !workspace.hasPendingRecompute(); });
    bool ok = save(window, output / "batch-window.png");

    workspace.exportAll(work / "out");
    window.historyDock()->show();
    window.resize(1280, 560);
    ok = save(window, output / "history.png") && ok;
    window.historyDock()->hide();

    ComparisonDialog comparison(workspace, workspace.images()[0], &window);
    comparison.resize(900, 640);
    comparison.show();
    spinUntil([&] { return comparison.isLoaded(); });
    ok = save(comparison, output / "comparison.png") && ok;
    comparison.hide();

    UpdateChecker updates(QUrl(QStringLiteral("https://tessvane.org/version.json")), QStringLiteral("1.0"),
                          std::chrono::seconds(15));
    LanguageManager languages(Localization::language().value_or("fr"));
    LocalAPIController localAPI(workspace);
    // Something to show in the tabs: two profiles, a hot folder that has
    // converted a file and failed on another.
    workspace.upsertExportProfile(ExportProfile{Uuid::random(), "Web", ImageFormat::webp, 70, work / "out", true});
    workspace.upsertExportProfile(ExportProfile{Uuid::random(), "Archive", ImageFormat::jxl, 90, std::nullopt, false});
    std::filesystem::create_directories(work / "Arrivées");
    HotFoldersManager hotFolders;
    hotFolders.upsert(HotFolder{Uuid::random(), "Téléphone", work / "Arrivées", work / "out", std::string("Web"),
                                std::nullopt, std::nullopt, true});
    hotFolders.recordActivity(HotFolderActivity{Uuid::random(), "Téléphone", "IMG_2041.heic", work / "out/IMG_2041.webp",
                                                std::chrono::system_clock::now(), std::nullopt});
    hotFolders.recordActivity(HotFolderActivity{Uuid::random(), "Téléphone", "notes.jpg", std::nullopt,
                                                std::chrono::system_clock::now(),
                                                Localization::string("error.decodingFailed")});
    SettingsWindow settings(languages, localAPI, workspace, hotFolders, updates);
    settings.resize(720, 520);
    settings.show();
    const char* tabNames[] = {"language", "api", "profiles", "hot-folders", "updates"};
    for (int index = 0; index < settings.tabs()->count(); ++index) {
        settings.tabs()->setCurrentIndex(index);
        ok = save(settings, output / (std::string("settings-") + tabNames[index] + ".png")) && ok;
    }

    workspace.shutDown();
    std::filesystem::remove_all(work);
    return ok ? 0 : 1;
}
