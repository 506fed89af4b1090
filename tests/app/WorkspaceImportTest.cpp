/*
 * Checks how BatchViewModel imports files. Images keep the input order whatever order their
 * inspections finish in, and inspections run at most min(cores, files) at a time. The same file
 * given twice becomes two images, and import failures are replaced, appended or cleared by fixed
 * rules. The session file is written only when an import adds an image, and clearAll stops encodes
 * already running. Each test builds a model from the fixture's options(), sometimes swapping in
 * its own inspector callback, awaits importFiles, and usually ends with settle so that pending
 * encodes finish before the model is destroyed.
 */
#include "app/AppTestSupport.h"
#include "engine/decode/ImageDecoder.h"
#include "storage/ImportedImageSnapshot.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tessvane {
namespace {

using test::spinUntil;
using test::await;

// Failure text expected for an undecodable source; the folder's failure carries this same text,
// not a folder-specific one.
const QString kDecodingFailed = QStringLiteral("Impossible de décoder l'image source.");

// Source path of every image in model order, so the order can be compared with the paths handed to
// importFiles.
std::vector<std::filesystem::path> sources(const BatchViewModel& model) {
    std::vector<std::filesystem::path> out;
    for (const auto& image : model.images()) out.push_back(image->source());
    return out;
}

// Path of every import failure in list order, so that in-place replacement and appending can be
// told apart.
std::vector<std::filesystem::path> failedPaths(const BatchViewModel& model) {
    std::vector<std::filesystem::path> out;
    for (const auto& failure : model.importFailures()) out.push_back(failure.path);
    return out;
}

using WorkspaceImportTest = test::WorkspaceTest;

// Three formats with input order b, a, c; the inspector below forces c to finish before b, so any
// model that ordered by completion would fail.
TEST_F(WorkspaceImportTest, ImagesArriveInInputOrderWhateverOrderInspectionsFinishIn) {
    const auto b = copySample("landscape.png", "b.png");
    const auto a = copySample("landscape.webp", "a.webp");
    const auto c = copySample("landscape.jpg", "c.jpg");
    // b's inspection is held until c's has finished: c finishes first, b last.
    std::mutex mutex;
    // Wakes b's inspection once c's has recorded itself; the same mutex guards cDone and
    // finishOrder.
    std::condition_variable changed;
    bool cDone = false;
    std::vector<std::filesystem::path> finishOrder;
    BatchViewModel::Options options = this->options();
    // Wraps the real ImageDecoder::inspect. Only b blocks, waiting for cDone; the ten-second bound
    // keeps it from waiting forever if c's inspection cannot start while b's is held.
    options.inspector = [&](const std::filesystem::path& path) {
        if (path == b) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return cDone; });
        }
        LightDecodedImage decoded = ImageDecoder::inspect(path);
        // cDone is set and the finish recorded under the lock the predicate reads, and notify_all
        // follows, so b cannot miss the change.
        const std::lock_guard lock(mutex);
        if (path == c) cDone = true;
        finishOrder.push_back(path);
        changed.notify_all();
        return decoded;
    };
    BatchViewModel model(options);
    await(model.importFiles({b, a, c}));
    // Input order even though b was inspected last, as the next check confirms.
    EXPECT_EQ(sources(model), (std::vector{b, a, c}));
    EXPECT_EQ(finishOrder.back(), b);
    ASSERT_TRUE(settle(model));
}

// Sixteen copies of one icon give inspections that the 5 ms sleep makes overlap.
TEST_F(WorkspaceImportTest, NeverMoreInspectionsAtOnceThanCoresOrFiles) {
    std::vector<std::filesystem::path> many;
    for (int i = 0; i < 16; ++i) many.push_back(copySample("icon.png", "icon" + std::to_string(i) + ".png"));
    // inside counts inspections running right now; most keeps the highest value seen.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    BatchViewModel::Options options = this->options();
    options.inspector = [&](const std::filesystem::path& path) {
        const int now = ++inside;
        // Raises most to now only if now is larger. On failure compare_exchange_weak reloads seen,
        // so the loop stops once another thread stored an equal or larger peak.
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        QThread::msleep(5);  // long enough for inspections to overlap
        LightDecodedImage decoded = ImageDecoder::inspect(path);
        --inside;
        return decoded;
    };
    // Run once with all 16 files and once with one, rebuilding the model each time and resetting
    // the peak, so the file-count bound is checked as well as the core bound.
    for (const std::size_t count : {std::size_t{16}, std::size_t{1}}) {
        SCOPED_TRACE(count);
        most = 0;
        BatchViewModel model(options);
        await(model.importFiles(std::vector(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(count))));
        EXPECT_EQ(model.images().size(), count);
        EXPECT_GE(most.load(), 1);
        // The bound is min(cores, files): with 8 cores, 16 files allow 8 at once and a single file
        // allows 1.
        EXPECT_LE(most.load(), std::min(QThread::idealThreadCount(), static_cast<int>(count)));
        ASSERT_TRUE(settle(model));
    }
}

// Importing one path twice must not collapse into one entry.
TEST_F(WorkspaceImportTest, SameFileTwiceGivesTwoImagesBothEncoded) {
    const auto photo = copySample("landscape.jpg", "photo.jpg");
    BatchViewModel model(options());
    await(model.importFiles({photo, photo}));
    ASSERT_EQ(model.images().size(), 2u);
    EXPECT_NE(model.images()[0]->id(), model.images()[1]->id());
    ASSERT_TRUE(settle(model));
    for (const auto& image : model.images()) {
        EXPECT_EQ(image->encodeState().kind(), EncodeState::Kind::ready);
        // The size the ready state reports matches the bytes actually held as compressed data.
        EXPECT_EQ(image->encodeState().sizeBytes(), image->compressedData()->size());
    }
    // Lookup by id gives back the same shared image, and an unknown id gives nullptr.
    EXPECT_EQ(model.image(model.images()[1]->id()), model.images()[1]);
    EXPECT_EQ(model.image(QUuid::createUuid()), nullptr);
}

TEST_F(WorkspaceImportTest, FailuresAreReplacedInPlaceClearedByASuccessAndAppendedOnRetry) {
    const auto bad = writeBytes("bad.png", "not an image");
    const auto other = writeBytes("other.jpg", "neither");
    // A folder is passed where an image is expected, to see how it is reported.
    const auto folder = m_dir / "folder";
    std::filesystem::create_directory(folder);
    const auto good = copySample("icon.png", "good.png");
    BatchViewModel model(options());

    // A folder among images: the images come in, the folder is a failure.
    await(model.importFiles({bad, good, folder, other}));
    // Only the valid PNG becomes an image; the three others become failures.
    EXPECT_EQ(sources(model), std::vector{good});
    // Failures keep their input order, with the folder between the two bad files.
    ASSERT_EQ(failedPaths(model), (std::vector{bad, folder, other}));
    EXPECT_EQ(model.importFailures()[1].message, kDecodingFailed);

    // The same bad file again keeps one entry, in its place, with a new id.
    const QUuid firstID = model.importFailures()[0].id;
    // Re-importing the first failed path replaces its entry where it stands instead of adding a
    // second one.
    await(model.importFiles({bad}));
    ASSERT_EQ(failedPaths(model), (std::vector{bad, folder, other}));
    EXPECT_NE(model.importFailures()[0].id, firstID);

    // Retrying a file that is still bad puts its failure at the end.
    model.retryImport(model.importFailures()[0]);
    ASSERT_TRUE(spinUntil([&] { return model.importFailures().size() == 3 && model.importFailures()[2].path == bad; }));
    EXPECT_EQ(failedPaths(model), (std::vector{folder, other, bad}));

    // Fixed in place and imported again: its failure goes.
    std::filesystem::copy_file(good, bad, std::filesystem::copy_options::overwrite_existing);
    await(model.importFiles({bad}));
    EXPECT_EQ(failedPaths(model), (std::vector{folder, other}));
    EXPECT_EQ(sources(model), (std::vector{good, bad}));

    // Dismissing by id removes only that entry (the folder), leaving other.
    model.dismissImportFailure(model.importFailures()[0].id);
    EXPECT_EQ(failedPaths(model), std::vector{other});
    ASSERT_TRUE(settle(model));
}

// The session file lives in the JSONFileStore folder; an import made only of failures must not
// create it.
TEST_F(WorkspaceImportTest, OnlyAnImportThatAddsAnImageRewritesTheSession) {
    const auto session = JSONFileStore::folder() / "importSession.json";
    BatchViewModel model(options());
    await(model.importFiles({writeBytes("bad.png", "x")}));
    EXPECT_FALSE(std::filesystem::exists(session));
    const auto good = copySample("icon.png", "good.png");
    await(model.importFiles({good, writeBytes("bad2.png", "y")}));
    ASSERT_TRUE(std::filesystem::exists(session));
    // Only the image is saved, with no quality override, and the failed bad2.png is left out.
    EXPECT_EQ(loadImportSession(), (std::vector<ImportedImageSnapshot>{{good, std::nullopt}}));
    ASSERT_TRUE(settle(model));
}

TEST_F(WorkspaceImportTest, ClearAllWithEncodesInFlightLeavesNothingBehind) {
    // Encodes block at the gate, so clearAll runs while at least one is in progress.
    m_encoder.closeGate();
    BatchViewModel model(options());
    await(model.importFiles({copySample("landscape.jpg", "a.jpg"), copySample("landscape.png", "b.png")}));
    ASSERT_TRUE(spinUntil([&] { return m_encoder.started() >= 1; }));
    // A copy of the image pointers, kept to check after clearing that none of them later received
    // data.
    const auto kept = model.images();
    model.clearAll();
    EXPECT_TRUE(model.images().empty());
    EXPECT_FALSE(model.isEncoding());
    // Lets the blocked encode finish, so any result it would deliver arrives after the clear.
    m_encoder.openGate();
    // The running encode is stopped and nothing lands anywhere.
    ASSERT_TRUE(spinUntil([&] { return m_encoder.finished() == m_encoder.started(); }));
    // Waits a little longer for late results, which must neither bring images back nor fill
    // compressed data.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(model.images().empty());
    for (const auto& image : kept) EXPECT_FALSE(image->compressedData().has_value());
    EXPECT_EQ(loadImportSession(), std::vector<ImportedImageSnapshot>{});
}

}  // namespace
}  // namespace tessvane
