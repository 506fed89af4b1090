/*
 * Tests exporting from the workspace. Names must never collide. The export history is kept newest
 * first, matches what is stored and marks earlier records superseded when a rerun rewrites their
 * files. Undo deletes only files no later export rewrote, failures are reported per image while
 * the other images still export, and a source file is never overwritten. Export profiles set
 * format, quality and folder with a single re-encode, and the applied profile's name follows
 * deletions. Error messages are compared as French text.
 */
#include "app/AppTestSupport.h"
#include "storage/ExportRecord.h"

namespace tessvane {
namespace {

using test::await;
using test::spinUntil;

class WorkspaceExportTest : public test::WorkspaceTest {
protected:
    // a.png and a.jpg from two folders and B.heic, encoded to WebP.
    void importThree(BatchViewModel& model) {
        model.setOutputFormat(ImageFormat::webp);
        await(model.importFiles({copySample("icon.png", "one/a.png"), copySample("landscape.jpg", "two/a.jpg"),
                                 copySample("landscape.heic", "B.heic")}));
        ASSERT_TRUE(settle(model));
    }
    std::filesystem::path makeFolder(const std::string& name) {
        const auto folder = m_dir / name;
        std::filesystem::create_directories(folder);
        return folder;
    }
};

// Turns outcomes into file names. An outcome without a destination shows as "error: " plus its
// description, so successes and failures compare in one list.
std::vector<std::string> filenames(const std::vector<ExportOutcome>& outcomes) {
    std::vector<std::string> names;
    for (const auto& outcome : outcomes) {
        names.push_back(outcome.destination ? outcome.destination->filename().string()
                                            : "error: " + outcome.errorDescription->toStdString());
    }
    return names;
}

TEST_F(WorkspaceExportTest, ExportAllNamesWithoutCollisionsRecordsNewestFirstAndSupersedesOnASecondRun) {
    BatchViewModel model(options());
    importThree(model);
    const auto out = makeFolder("out");

    const auto first = model.exportAll(out);
    // The second a gets the suffix -2, and the list follows import order.
    EXPECT_EQ(filenames(first), (std::vector<std::string>{"a.webp", "a-2.webp", "B.webp"}));
    for (const auto& outcome : first) {
        EXPECT_EQ(test::readFile(*outcome.destination), outcome.image->compressedData()->toStdString());
        EXPECT_EQ(outcome.image->lastExportDestination(), outcome.destination);
    }
    ASSERT_EQ(model.exportHistory().size(), 3u);
    // Newest first: B, exported last, sits at index 0.
    EXPECT_EQ(model.exportHistory()[0].sourceDisplayName, "B.heic");
    EXPECT_EQ(model.exportHistory()[0].format, ImageFormat::webp);
    // The stored history matches the in-memory history record by record.
    const auto stored = loadExportHistory();
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i].id, model.exportHistory()[i].id);
        EXPECT_EQ(stored[i].destination, model.exportHistory()[i].destination);
        EXPECT_EQ(stored[i].sizeBytes, model.exportHistory()[i].sizeBytes);
    }

    model.exportAll(out);
    ASSERT_EQ(model.exportHistory().size(), 6u);
    // After the rerun, the first run's three records (indices 3 to 5) are superseded because their
    // destinations were written again.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(model.isRecordSuperseded(model.exportHistory()[i]), i >= 3) << i;
}

TEST_F(WorkspaceExportTest, UndoDeletesOnlyWhatNoLaterExportWroteAndReportsARefusedDeletion) {
    BatchViewModel model(options());
    importThree(model);
    const auto out = makeFolder("out");
    model.exportAll(out);
    model.exportAll(out);
    const auto history = model.exportHistory();
    // Indices 0 and 3 are B from the second and the first run, both at the same path.
    const ExportRecord newerB = history[0];
    const ExportRecord olderB = history[3];
    ASSERT_EQ(newerB.destination, olderB.destination);

    // Superseded: only the entry goes; the later export's file stays.
    model.undoExport(olderB);
    EXPECT_TRUE(std::filesystem::exists(newerB.destination));
    EXPECT_EQ(model.exportHistory().size(), 5u);

    // The latest: its file is deleted.
    model.undoExport(newerB);
    EXPECT_FALSE(std::filesystem::exists(newerB.destination));
    EXPECT_EQ(model.exportHistory().size(), 4u);

    // Deleted by the user meanwhile: the entry goes, nothing is reported.
    const ExportRecord a2 = model.exportHistory()[0];
    // The user deletes the file before undo.
    std::filesystem::remove(a2.destination);
    model.undoExport(a2);
    EXPECT_EQ(model.exportHistory().size(), 3u);
    EXPECT_FALSE(model.exportError());

    // A deletion that fails (here a folder now stands at the path) keeps the
    // entry and says why.
    const ExportRecord a = model.exportHistory()[0];
    std::filesystem::remove(a.destination);
    // A non-empty folder now stands at the path, so deleting it fails.
    std::filesystem::create_directory(a.destination);
    test::writeFile(a.destination / "keep.txt", "x");
    model.undoExport(a);
    EXPECT_EQ(model.exportHistory().size(), 3u);
    ASSERT_TRUE(model.exportError());
    EXPECT_TRUE(model.exportError()->startsWith(QStringLiteral("Impossible de supprimer « a.webp » : ")))
        << model.exportError()->toStdString();
    EXPECT_TRUE(std::filesystem::exists(a.destination / "keep.txt"));

    model.clearExportHistory();
    EXPECT_TRUE(model.exportHistory().empty());
    EXPECT_TRUE(loadExportHistory().empty());
    // Clearing the history empties the stored list but deletes none of the exported files.
    EXPECT_TRUE(std::filesystem::exists(out / "a-2.webp") || std::filesystem::exists(out / "a.webp"));
}

TEST_F(WorkspaceExportTest, ImagesWithoutBytesAndFailedWritesAreReportedWhileTheOthersExport) {
    BatchViewModel model(options());
    await(model.importFiles({copySample("icon.png", "good.png"), copySample("screenshot.png", "broken.png")}));
    ASSERT_TRUE(settle(model));
    // The second file is damaged after import: its encode fails.
    test::writeFile(model.images()[1]->source(), "damaged");
    // The override forces a re-encode, which reads the damaged file and fails.
    model.setQualityOverride(model.images()[1], 40);
    ASSERT_TRUE(spinUntil([&] { return model.images()[1]->encodeState().kind() == EncodeState::Kind::failed; }));
    ASSERT_TRUE(settle(model));

    const auto out = makeFolder("out");
    const auto outcomes = model.exportAll(out);
    // The failed image's outcome carries its encode message, and only the good image is recorded.
    EXPECT_EQ(filenames(outcomes),
              (std::vector<std::string>{"good.jpg", "error: " + model.images()[1]->encodeState().message().toStdString()}));
    EXPECT_EQ(model.exportHistory().size(), 1u);

    // A missing folder fails every write and records nothing.
    const auto missing = filenames(model.exportAll(m_dir / "nowhere"));
    // Every write fails, and the message names the missing folder.
    EXPECT_EQ(missing[0], "error: Le dossier « nowhere » est introuvable.");
    EXPECT_EQ(model.exportHistory().size(), 1u);
    EXPECT_EQ(model.images()[0]->exportError(), QStringLiteral("Le dossier « nowhere » est introuvable."));

    // One image to a chosen file; without bytes the image keeps the reason.
    EXPECT_TRUE(model.exportSingle(model.images()[0], out / "chosen.jpg"));
    EXPECT_FALSE(model.images()[0]->exportError());
    // Without bytes, exportSingle returns false and the image keeps its encode message as its
    // export error.
    EXPECT_FALSE(model.exportSingle(model.images()[1], out / "other.jpg"));
    EXPECT_EQ(model.images()[1]->exportError(), model.images()[1]->encodeState().message());
    EXPECT_EQ(model.exportHistory().size(), 2u);
}

TEST_F(WorkspaceExportTest, AnExportNeverReplacesASourceOfTheWorkspace) {
    BatchViewModel model(options());
    const auto photo = copySample("landscape.jpg", "photos/photo.jpg");
    const auto original = test::readFile(photo);
    await(model.importFiles({photo}));
    ASSERT_TRUE(settle(model));
    // Into the source's own folder, through "." as a user might type it.
    const auto outcomes = model.exportAll(photo.parent_path() / ".");
    // Exporting into the source's own folder, reached through ".", gives photo-2.jpg, and
    // photo.jpg keeps its bytes.
    EXPECT_EQ(filenames(outcomes), std::vector<std::string>{"photo-2.jpg"});
    EXPECT_EQ(test::readFile(photo), original);
}

TEST_F(WorkspaceExportTest, ProfilesApplyInOneReEncodeAndDeletingTheAppliedOneClearsItsName) {
    BatchViewModel model(options());
    await(model.importFiles({copySample("icon.png", "a.png")}));
    ASSERT_TRUE(settle(model));
    const ExportProfile web{Uuid::random(), "Web", ImageFormat::webp, 60, m_dir / "web", false};
    const ExportProfile print{Uuid::random(), "Print", ImageFormat::png, 90, std::nullopt, true};
    model.upsertExportProfile(web);
    model.upsertExportProfile(print);
    // Profiles are stored: the loaded list equals the model's.
    EXPECT_EQ(loadExportProfiles(), model.exportProfiles());

    model.applyExportProfile(web);
    ASSERT_TRUE(settle(model));
    // Applying a profile sets quality, format and folder, and records its name.
    EXPECT_EQ(model.quality(), 60);
    EXPECT_EQ(model.outputFormat(), ImageFormat::webp);
    EXPECT_EQ(model.lastAppliedProfileFolder(), m_dir / "web");
    EXPECT_EQ(model.appliedProfileName(), QStringLiteral("Web"));
    const auto calls = m_encoder.calls();
    ASSERT_EQ(calls.size(), 2u);  // the import, then one re-encode for both changes
    EXPECT_EQ(calls[1].format, ImageFormat::webp);
    EXPECT_EQ(calls[1].quality, 60);

    // A profile without a folder clears the next folder panel's start.
    model.applyExportProfile(print);
    EXPECT_FALSE(model.lastAppliedProfileFolder());
    model.deleteExportProfile(web);
    // Deleting a profile other than the applied one keeps the name; deleting the applied one
    // clears it.
    EXPECT_EQ(model.appliedProfileName(), QStringLiteral("Print"));
    model.deleteExportProfile(print);
    EXPECT_FALSE(model.appliedProfileName());
    // Deleting both profiles leaves none stored.
    EXPECT_TRUE(loadExportProfiles().empty());
    ASSERT_TRUE(settle(model));
}

}  // namespace
}  // namespace tessvane
