/*
 * Tests how the workspace view model schedules encodes: debounced and superseded recomputes,
 * time-outs, removed images, passthrough of animations and reuse of prepared sources. It also
 * tests a memory budget, counted in whole megabytes, that encodes, held prepared sources, encoded
 * outputs and thumbnails share. The fixture's m_encoder counts started and finished encodes and
 * records each call's format, quality, source, thread count and whether it read a prepared source.
 * It can also hold encodes behind a gate. Several tests first build a probe model in an inner
 * scope to measure costs with the same options, then build a second model whose budget is derived
 * from those numbers.
 */
#include "app/AppTestSupport.h"
#include "common/AtomicFile.h"
#include "engine/ImageCompressor.h"

#include <zlib.h>

#include <atomic>
#include <random>
#include <thread>

namespace tessvane {
namespace {

using test::await;
using test::spinFor;
using test::spinUntil;

using WorkspaceEncodingTest = test::WorkspaceTest;

std::string fileBytes(const std::filesystem::path& path) {
    return test::readFile(path);
}

// Appends one PNG chunk: the data length as a big-endian 32-bit value, then the type followed by
// the data, then the CRC-32 of type plus data. For IEND with empty data, that is four zero bytes,
// "IEND" and the CRC of "IEND" alone.
void appendPNGChunk(std::string& png, const std::string& type, const std::string& data) {
    const auto append32 = [&](std::uint32_t value) {
        // Most significant byte first: shifts 24, 16, 8, then 0.
        for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((value >> shift) & 0xff);
    };
    append32(static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    append32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Random RGB pixels: megabytes of encoded output from any encoder, so that
// what an image keeps shows in whole megabytes of the budget.
std::string noisePNG(std::uint32_t width, std::uint32_t height) {
    // The fixed seed gives the same bytes on every call, so a probe model and the model under test
    // read identical files.
    std::minstd_rand random(7);
    std::string rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each scanline starts with filter byte 0, followed by width * 3 random bytes. For 1024 x
        // 1024 that is 3073 bytes a row and 3,146,752 in all.
        rows += '\0';
        for (std::uint32_t x = 0; x < width * 3; ++x) rows += static_cast<char>(random() & 0xff);
    }
    std::string deflated(compressBound(static_cast<uLong>(rows.size())), '\0');
    uLongf deflatedSize = static_cast<uLongf>(deflated.size());
    // Level 1 deflate; random bytes barely shrink, so the file stays close to the raw pixel size.
    compress2(reinterpret_cast<Bytef*>(deflated.data()), &deflatedSize, reinterpret_cast<const Bytef*>(rows.data()),
              static_cast<uLong>(rows.size()), 1);
    deflated.resize(deflatedSize);
    std::string header;
    // Width, then height, each as big-endian 32-bit values; these are the first eight bytes of
    // IHDR.
    for (const std::uint32_t side : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((side >> shift) & 0xff);
    }
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    // The fixed eight-byte PNG signature.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendPNGChunk(png, "IHDR", header);
    appendPNGChunk(png, "IDAT", deflated);
    appendPNGChunk(png, "IEND", "");
    return png;
}

// What the workspace's images keep in memory: their encoded outputs and
// their thumbnails.
std::uint64_t heldByImages(const BatchViewModel& model) {
    // Adds each image's encoded output when it has one, plus its thumbnail, counting every
    // pixels16 element as two bytes.
    std::uint64_t bytes = 0;
    for (const auto& image : model.images()) {
        if (image->compressedData()) bytes += static_cast<std::uint64_t>(image->compressedData()->size());
        bytes += image->thumbnail()->pixels8.size() + image->thumbnail()->pixels16.size() * 2;
    }
    return bytes;
}

// Megabytes currently taken from the budget.
int budgetInUseMB(const BatchViewModel& model) {
    return model.memoryBudgetMB() - model.freeMemoryBudgetMB();
}

TEST_F(WorkspaceEncodingTest, ASliderDragEncodesOnceAfterTheReleaseWithTheLastValue) {
    BatchViewModel model(options());
    await(model.importFiles({copySample("icon.png", "a.png"), copySample("screenshot.png", "b.png")}));
    ASSERT_TRUE(settle(model));
    // Encodes started by the import, so later counts measure only what the drag causes.
    const int before = m_encoder.started();

    // While the slider is being edited, each setQuality only marks a recompute pending.
    model.setQualitySliderEditing(true);
    for (const double quality : {70.0, 55.0, 40.0}) {
        model.setQuality(quality);
        EXPECT_TRUE(model.hasPendingRecompute());
    }
    spinFor(std::chrono::milliseconds(400));  // longer than the debounce: nothing happens during a drag
    EXPECT_EQ(m_encoder.started(), before);
    EXPECT_TRUE(model.hasPendingRecompute());

    model.setQualitySliderEditing(false);
    ASSERT_TRUE(spinUntil([&] { return !model.hasPendingRecompute(); }));
    ASSERT_TRUE(settle(model));
    const auto calls = m_encoder.calls();
    // One encode for each of the two images, both at the last value, 40.
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(before + 2));
    for (std::size_t i = before; i < calls.size(); ++i) EXPECT_EQ(calls[i].quality, 40);
}

// With no images there is nothing to recompute, so neither setting leaves anything pending.
TEST_F(WorkspaceEncodingTest, ChangingQualityOfAnEmptyWorkspaceLeavesNothingPending) {
    BatchViewModel model(options());
    model.setQuality(30);
    model.setOutputFormat(ImageFormat::webp);
    EXPECT_FALSE(model.hasPendingRecompute());
}

TEST_F(WorkspaceEncodingTest, ChangesDuringARunningEncodeLetItFinishThenEncodeOnceMore) {
    // The first import encode stays running until the gate opens.
    m_encoder.closeGate();
    BatchViewModel model(options());
    const auto source = copySample("icon.png", "a.png");
    await(model.importFiles({source}));
    ASSERT_TRUE(spinUntil([&] { return m_encoder.started() == 1; }));
    // Two format changes while the first encode is held.
    model.setOutputFormat(ImageFormat::webp);
    // Each change's pending recompute clears while the first encode is held, yet no second encode
    // starts beside it.
    ASSERT_TRUE(spinUntil([&] { return !model.hasPendingRecompute(); }));
    model.setOutputFormat(ImageFormat::png);
    ASSERT_TRUE(spinUntil([&] { return !model.hasPendingRecompute(); }));
    EXPECT_EQ(m_encoder.started(), 1);
    m_encoder.openGate();
    ASSERT_TRUE(settle(model));

    const auto calls = m_encoder.calls();
    // Two calls: the held JPEG encode, then one with the latest format; the WebP in between never
    // encodes.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].format, ImageFormat::jpeg);
    EXPECT_EQ(calls[1].format, ImageFormat::png);
    const auto& image = model.images().front();
    ASSERT_TRUE(image->compressedData());
    EXPECT_TRUE(image->compressedData()->startsWith("\x89PNG"));
}

TEST_F(WorkspaceEncodingTest, ATimedOutEncodeFailsWithItsFormatFreesItsPermitAndItsLateResultIsIgnored) {
    // A codec that cannot be stopped: the encode runs on after its time-out.
    m_encoder.closeGate(false);
    BatchViewModel::Options options = this->options();
    // A 200 ms time-out and a single permit, so the second image can start only once the first
    // gives its permit back.
    options.encodeTimeout = std::chrono::milliseconds(200);
    options.concurrencyLimit = 1;
    BatchViewModel model(options);
    // WebP, so the failure message names that format.
    model.setOutputFormat(ImageFormat::webp);
    await(model.importFiles({copySample("icon.png", "a.png"), copySample("screenshot.png", "b.png")}));
    const auto first = model.images()[0];
    ASSERT_TRUE(spinUntil([&] { return first->encodeState().kind() == EncodeState::Kind::failed; }));
    EXPECT_EQ(first->encodeState().message(), QStringLiteral("Échec de l'encodage au format WebP."));
    // The one concurrency permit came back at the time-out: the second image
    // starts while the first one's work is still held.
    ASSERT_TRUE(spinUntil([&] { return m_encoder.started() == 2; }));
    // Neither encode has finished; the first is still held after its time-out.
    EXPECT_EQ(m_encoder.finished(), 0);

    m_encoder.openGate();
    ASSERT_TRUE(spinUntil([&] { return m_encoder.finished() == 2; }));
    // Both encodes have finished. The extra 50 ms lets any late result arrive, and it must leave
    // the first image failed and without data.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(first->encodeState().kind(), EncodeState::Kind::failed);
    EXPECT_FALSE(first->compressedData());
}

TEST_F(WorkspaceEncodingTest, ARemovedImageNeverEncodesOrNeverLands) {
    m_encoder.closeGate();
    BatchViewModel::Options options = this->options();
    options.concurrencyLimit = 1;
    BatchViewModel model(options);
    await(model.importFiles({copySample("icon.png", "running.png"), copySample("screenshot.png", "waiting.png")}));
    ASSERT_TRUE(spinUntil([&] { return m_encoder.started() == 1; }));
    const auto running = model.images()[0];
    const auto waiting = model.images()[1];
    model.removeImage(waiting);  // still waiting for a permit: never encodes
    model.removeImage(running);  // its encode is stopped
    EXPECT_TRUE(model.images().empty());
    EXPECT_FALSE(model.isEncoding());
    // The stopped encode counts as finished while the gate is still closed.
    ASSERT_TRUE(spinUntil([&] { return m_encoder.finished() == 1; }));
    m_encoder.openGate();
    spinFor(std::chrono::milliseconds(100));
    // After the gate opens, still only one encode has started, so the waiting image never began.
    EXPECT_EQ(m_encoder.started(), 1);
    EXPECT_FALSE(running->compressedData());
    EXPECT_FALSE(waiting->compressedData());
}

TEST_F(WorkspaceEncodingTest, TwoQuickChangesOfAnImagesQualityEncodeOnceWithTheSecond) {
    BatchViewModel model(options());
    await(model.importFiles({copySample("icon.png", "a.png")}));
    ASSERT_TRUE(settle(model));
    const auto image = model.images().front();
    // Two overrides back to back; the value 50 never gets an encode of its own.
    model.setQualityOverride(image, 50);
    model.setQualityOverride(image, 30);
    ASSERT_TRUE(spinUntil([&] { return m_encoder.started() == 2; }));
    ASSERT_TRUE(settle(model));
    // The extra 300 ms checks that no late third encode shows up.
    spinFor(std::chrono::milliseconds(300));
    const auto calls = m_encoder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].quality, 30);
}

TEST_F(WorkspaceEncodingTest, AnAnimationKeptInItsFormatIsPassedThroughUntilTheFormatChanges) {
    const auto animation = m_dir / "moving.webp";
    // A two-frame animated WebP, imported with WebP already chosen as the output format.
    std::filesystem::copy_file(std::filesystem::path(TESSVANE_FIXTURES_DIR) / "animated-24x24.webp", animation);
    BatchViewModel model(options());
    model.setOutputFormat(ImageFormat::webp);
    await(model.importFiles({animation}));
    ASSERT_TRUE(settle(model));
    const auto image = model.images().front();
    EXPECT_EQ(image->frameCount(), 2);
    ASSERT_TRUE(image->compressedData());
    // Kept in its own format, the output is the file's bytes unchanged, the ready state reports
    // the file's size and the encoder is never called.
    EXPECT_EQ(image->compressedData()->toStdString(), fileBytes(animation));
    EXPECT_EQ(image->encodeState(), EncodeState::ready(static_cast<qint64>(fileBytes(animation).size())));
    EXPECT_EQ(m_encoder.started(), 0);

    // Once the format changes, a real encode runs and the output becomes PNG.
    model.setOutputFormat(ImageFormat::png);
    ASSERT_TRUE(spinUntil([&] { return m_encoder.started() == 1; }));
    ASSERT_TRUE(settle(model));
    EXPECT_TRUE(image->compressedData()->startsWith("\x89PNG"));
}

TEST_F(WorkspaceEncodingTest, WaitingForEncodingReturnsAtTheDeadlineOrAsSoonAsAllIsEncoded) {
    m_encoder.closeGate();
    BatchViewModel model(options());
    await(model.importFiles({copySample("icon.png", "a.png")}));
    // A deadline of 0 returns while the held encode still runs, and so does 0.1 seconds. With the
    // gate open, the 30-second wait ends with nothing left encoding.
    await(model.waitForEncodingToFinish(0));
    EXPECT_TRUE(model.isEncoding());
    await(model.waitForEncodingToFinish(0.1));
    EXPECT_TRUE(model.isEncoding());
    m_encoder.openGate();
    await(model.waitForEncodingToFinish(30));
    EXPECT_FALSE(model.isEncoding());
    EXPECT_EQ(model.images().front()->encodeState().kind(), EncodeState::Kind::ready);
}

TEST_F(WorkspaceEncodingTest, QualityChangesEncodeFromThePreparedSourceUntilTheFileChanges) {
    const auto source = copySample("landscape.png", "photo.png");
    BatchViewModel model(options());
    await(model.importFiles({source}));
    ASSERT_TRUE(settle(model));
    // The import's encode leaves one prepared source held.
    EXPECT_EQ(model.preparedSources().size(), 1u);

    model.setQuality(50);
    ASSERT_TRUE(settle(model));
    auto calls = m_encoder.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The import decoded the file. The quality change reads the prepared source, and its output
    // equals a direct encode of the file at quality 50.
    EXPECT_FALSE(calls[0].fromPrepared);
    EXPECT_TRUE(calls[1].fromPrepared);
    const auto& image = model.images().front();
    EXPECT_EQ(image->compressedData()->toStdString(),
              ImageCompressor::encode(fileBytes(source), ImageFormat::jpeg, 50));

    // Another picture under the same name: prepared again from the file.
    std::filesystem::copy_file(std::filesystem::path(TESSVANE_SAMPLES_DIR) / "screenshot.png", source,
                               std::filesystem::copy_options::overwrite_existing);
    model.setQuality(60);
    ASSERT_TRUE(settle(model));
    // Overwriting the file makes the model prepare again: the output matches a direct encode of
    // the new picture, not of the stale source.
    EXPECT_EQ(image->compressedData()->toStdString(),
              ImageCompressor::encode(fileBytes(source), ImageFormat::jpeg, 60));
}

TEST_F(WorkspaceEncodingTest, HeldPreparedSourcesCountAgainstTheBudgetAndMakeWayForEncodes) {
    const auto small = copySample("icon.png", "small.png");
    const auto large = copySample("landscape.png", "large.png");
    // The probe measures each image's JPEG encode cost. With only the small image left, smallHeld
    // is what it takes from the budget, its held source included.
    int smallCost = 0, largeCost = 0, smallHeld = 0;
    {
        BatchViewModel probe(options());
        await(probe.importFiles({small, large}));
        ASSERT_TRUE(settle(probe));
        smallCost = probe.encodeCostMB(*probe.images()[0], ImageFormat::jpeg);
        largeCost = probe.encodeCostMB(*probe.images()[1], ImageFormat::jpeg);
        probe.removeImage(probe.images()[1]);
        smallHeld = probe.memoryBudgetMB() - probe.freeMemoryBudgetMB();
    }
    ASSERT_GT(largeCost, smallCost);
    ASSERT_GE(smallHeld, 1);

    // Room for the large encode, or for the small image's held source and
    // not quite the large encode beside it.
    BatchViewModel::Options options = this->options();
    // With largeCost 40 and smallHeld 3 the budget is 42. The 40 MB encode fits only if the small
    // image's 3 MB held source is released.
    options.memoryBudgetMB = largeCost + smallHeld - 1;
    options.concurrencyLimit = 1;
    BatchViewModel model(options);
    await(model.importFiles({small}));
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(model.preparedSources().size(), 1u);
    // After the small import, what it holds is already taken from the budget.
    EXPECT_EQ(model.freeMemoryBudgetMB(), model.memoryBudgetMB() - smallHeld);

    // The large encode needs the held memory: the small source is dropped
    // and the encode runs.
    await(model.importFiles({large}));
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.images()[1]->encodeState().kind(), EncodeState::Kind::ready);
    const std::size_t before = m_encoder.calls().size();
    // Re-encoding the small image afterwards reads the file, showing its prepared source was
    // dropped.
    model.setQualityOverride(model.images()[0], 50);
    ASSERT_TRUE(spinUntil([&] { return m_encoder.calls().size() == before + 1; }));
    ASSERT_TRUE(settle(model));
    EXPECT_FALSE(m_encoder.calls().back().fromPrepared);
    model.clearAll();
    // clearAll gives every megabyte back.
    EXPECT_EQ(model.freeMemoryBudgetMB(), model.memoryBudgetMB());
}

TEST_F(WorkspaceEncodingTest, EncodedOutputsAndThumbnailsTakeTheirShareOfTheBudgetWhileTheirImageIsListed) {
    BatchViewModel::Options options = this->options();
    options.preparedSourceBytes = 0;  // only what the images themselves keep
    BatchViewModel model(options);
    await(model.importFiles({writeBytes("noise.png", noisePNG(1024, 1024)), copySample("icon.png", "icon.png")}));
    ASSERT_TRUE(settle(model));
    const std::uint64_t held = heldByImages(model);
    // At least 1 MB, so rounding matters. For example, 3,200,000 held bytes take (3,200,000 +
    // 1,048,575) >> 20 = 4 MB.
    ASSERT_GE(held, std::uint64_t{1} << 20);
    // Whole megabytes, rounded up.
    EXPECT_EQ(budgetInUseMB(model), static_cast<int>((held + (1 << 20) - 1) >> 20));

    // A lower quality gives smaller outputs: their megabytes go back.
    model.setQuality(20);
    ASSERT_TRUE(settle(model));
    ASSERT_LT(heldByImages(model), held);
    EXPECT_EQ(budgetInUseMB(model), static_cast<int>((heldByImages(model) + (1 << 20) - 1) >> 20));

    // Removing the noise image frees its share at once.
    model.removeImage(model.images().front());
    EXPECT_EQ(budgetInUseMB(model), 1);  // the icon's output and thumbnail
    model.clearAll();
    EXPECT_EQ(model.freeMemoryBudgetMB(), model.memoryBudgetMB());
}

TEST_F(WorkspaceEncodingTest, AnEncodeWaitsWhileWhatTheImagesKeepLeavesNoRoomBesideTheRunningOne) {
    const auto noise = writeBytes("noise.png", noisePNG(1024, 1024));
    const auto first = copySample("screenshot.png", "first.png");
    const auto second = copySample("screenshot.png", "second.png");
    BatchViewModel::Options options = this->options();
    options.preparedSourceBytes = 0;
    int kept = 0, cost = 0;
    {
        BatchViewModel probe(options);
        await(probe.importFiles({noise, first}));
        ASSERT_TRUE(settle(probe));
        cost = probe.encodeCostMB(*probe.images()[1], ImageFormat::jpeg);
        probe.removeImage(probe.images()[1]);
        // kept is what the noise image's output and thumbnail take; cost is one screenshot encode.
        kept = budgetInUseMB(probe);
    }
    ASSERT_GE(kept, 2);

    // Room for two encodes of the screenshot at once, but not beside what
    // the noise image keeps.
    options.memoryBudgetMB = kept + 2 * cost - 1;
    // With kept 5 and cost 10 the budget is 24. That leaves 19 beside the noise image, less than
    // the 20 that two encodes need, so the second waits though a permit is free.
    options.concurrencyLimit = 2;
    BatchViewModel model(options);
    await(model.importFiles({noise}));
    ASSERT_TRUE(settle(model));
    const int before = m_encoder.started();
    // The gate closes only after the noise image settles, so just the screenshot encodes are held.
    m_encoder.closeGate();
    await(model.importFiles({first, second}));
    ASSERT_TRUE(spinUntil([&] { return m_encoder.started() == before + 1; }));
    // 200 ms more shows that the second screenshot still has not started.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(m_encoder.started(), before + 1);
    m_encoder.openGate();
    ASSERT_TRUE(settle(model));
    for (const auto& image : model.images()) EXPECT_EQ(image->encodeState().kind(), EncodeState::Kind::ready);
}

TEST_F(WorkspaceEncodingTest, ASupersededEncodeWaitingForMemoryNoLongerHoldsBackTheOnesBehindIt) {
    const auto running = copySample("screenshot.png", "running.png");
    const auto large = writeBytes("large.png", noisePNG(1024, 1024));
    const auto small = copySample("icon.png", "small.png");
    // Finds the listed image with the given source path, or a null pointer.
    const auto imageOf = [](const BatchViewModel& model, const std::filesystem::path& source) {
        for (const auto& image : model.images()) {
            if (image->source() == source) return image;
        }
        return ImportedImagePtr();
    };
    BatchViewModel::Options options = this->options();
    options.preparedSourceBytes = 0;
    options.concurrencyLimit = 3;
    options.encodeTimeout = std::chrono::minutes(10);  // the held encode runs until the gate opens
    int runningCost = 0, largeCost = 0, smallCost = 0, thumbnailsMB = 0;
    {
        BatchViewModel probe(options);
        await(probe.importFiles({running, large, small}));
        ASSERT_TRUE(settle(probe));
        runningCost = probe.encodeCostMB(*imageOf(probe, running), ImageFormat::jpeg);
        largeCost = probe.encodeCostMB(*imageOf(probe, large), ImageFormat::jpeg);
        smallCost = probe.encodeCostMB(*imageOf(probe, small), ImageFormat::jpeg);
        std::uint64_t thumbnails = 0;
        for (const auto& image : probe.images()) {
            thumbnails += image->thumbnail()->pixels8.size() + image->thumbnail()->pixels16.size() * 2;
        }
        // Rounded up to whole megabytes, and never less than 1.
        thumbnailsMB = static_cast<int>(std::max<std::uint64_t>((thumbnails + (1 << 20) - 1) >> 20, 1));
    }
    // Room for the small image's encode beside the running one, never for
    // the large one's.
    options.memoryBudgetMB = thumbnailsMB + runningCost + smallCost;
    // Beside the running encode the budget leaves thumbnailsMB + smallCost, which this assert
    // proves is too little for the large encode.
    ASSERT_GT(largeCost, smallCost + thumbnailsMB);

    m_encoder.closeGate();
    BatchViewModel model(options);
    const int before = m_encoder.started();
    await(model.importFiles({running}));
    ASSERT_TRUE(spinUntil([&] { return m_encoder.started() == before + 1; }));
    await(model.importFiles({large, small}));
    // Admission keeps its order: the large encode cannot fit, so it blocks the small one, which
    // would fit.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(m_encoder.started(), before + 1);  // the small one waits behind the large one

    // A new quality for the large image supersedes its waiting encode: the
    // small one moves up and starts beside the running one.
    model.setQualityOverride(imageOf(model, large), 30);
    // The second start comes from the small image moving up once the large image's waiting encode
    // is superseded.
    ASSERT_TRUE(spinUntil([&] { return m_encoder.started() == before + 2; }));
    EXPECT_EQ(m_encoder.calls().back().source, small);

    m_encoder.openGate();
    ASSERT_TRUE(settle(model));
    // The superseded encode never ran: the large image encoded once, at its
    // new quality.
    std::vector<double> largeQualities;
    // Collects the qualities of every call for the large image, the probe's included.
    for (const auto& call : m_encoder.calls()) {
        if (call.source == large) largeQualities.push_back(call.quality);
    }
    EXPECT_EQ(largeQualities, (std::vector<double>{75, 30}));  // the probe's, then this one's
    for (const auto& image : model.images()) EXPECT_EQ(image->encodeState().kind(), EncodeState::Kind::ready);
    model.clearAll();
    EXPECT_EQ(model.freeMemoryBudgetMB(), model.memoryBudgetMB());
}

TEST_F(WorkspaceEncodingTest, AWorkerThatStopsWaitingForAShareLeavesTheQueueAtOnce) {
    BatchViewModel::Options options = this->options();
    options.preparedSourceBytes = 0;
    options.concurrencyLimit = 3;
    // The worker asks for the whole 64 MB, more than is left beside the running encode.
    options.memoryBudgetMB = 64;
    options.encodeTimeout = std::chrono::minutes(10);  // the held encode runs until the gate opens
    m_encoder.closeGate();
    BatchViewModel model(options);
    await(model.importFiles({copySample("screenshot.png", "running.png")}));
    ASSERT_TRUE(spinUntil([&] { return m_encoder.started() == 1; }));

    // A hot folder's conversion asks for more than the running encode
    // leaves, and its lane has the next turn: the workspace's next encode
    // waits behind it.
    const EncodeAdmission admission = model.workerAdmission();
    std::stop_source stop;
    // The share starts non-null, so the final check shows that the stopped wait returned a null
    // share.
    EncodeShare share = std::make_shared<int>(0);
    std::atomic<bool> asking{false};
    std::thread worker([&] {
        asking = true;
        // Blocks until the share is granted or the token is stopped.
        share = admission(std::uint64_t{64} << 20, stop.get_token());
    });
    ASSERT_TRUE(spinUntil([&] { return asking.load(); }));
    spinFor(std::chrono::milliseconds(50));  // its request reaches the queue
    const auto next = copySample("icon.png", "next.png");
    await(model.importFiles({next}));
    spinFor(std::chrono::milliseconds(100));
    // The next encode would fit, but it waits its turn behind the worker's request.
    EXPECT_EQ(m_encoder.started(), 1);

    // The folder goes away: its wait ends, from another thread, and the
    // encode behind it starts beside the running one.
    std::thread([&] { stop.request_stop(); }).join();
    worker.join();
    // A wait that ends by stop yields no share.
    EXPECT_EQ(share, nullptr);
    ASSERT_TRUE(spinUntil([&] { return m_encoder.started() == 2; }));
    EXPECT_EQ(m_encoder.calls().back().source, next);

    m_encoder.openGate();
    ASSERT_TRUE(settle(model));
    model.clearAll();
    EXPECT_EQ(model.freeMemoryBudgetMB(), model.memoryBudgetMB());
}

TEST_F(WorkspaceEncodingTest, ImagesKeepingMoreThanTheWholeBudgetStillLetEveryImageEncode) {
    BatchViewModel::Options options = this->options();
    // A 2 MB budget is smaller than what the noise images alone keep, yet every image reaches
    // ready, both at import and after a quality change.
    options.memoryBudgetMB = 2;
    options.concurrencyLimit = 2;
    BatchViewModel model(options);
    await(model.importFiles({writeBytes("a.png", noisePNG(1024, 1024)), writeBytes("b.png", noisePNG(1024, 1024)),
                             copySample("icon.png", "icon.png"), copySample("landscape.png", "landscape.png")}));
    ASSERT_TRUE(settle(model));
    for (const auto& image : model.images()) EXPECT_EQ(image->encodeState().kind(), EncodeState::Kind::ready);
    model.setQuality(40);
    ASSERT_TRUE(settle(model));
    for (const auto& image : model.images()) EXPECT_EQ(image->encodeState().kind(), EncodeState::Kind::ready);
    model.clearAll();
    EXPECT_EQ(model.freeMemoryBudgetMB(), model.memoryBudgetMB());
}

TEST_F(WorkspaceEncodingTest, EncodesAreBoundedByTheConcurrencyLimitAndShareTheCores) {
    BatchViewModel::Options options = this->options();
    options.concurrencyLimit = 2;
    BatchViewModel model(options);
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 6; ++i) files.push_back(copySample("screenshot.png", "s" + std::to_string(i) + ".png"));
    await(model.importFiles(files));
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(m_encoder.started(), 6);
    // No more than two encodes ran at once, and each call was given at least one thread.
    EXPECT_LE(m_encoder.mostAtOnce(), 2);
    for (const auto& call : m_encoder.calls()) EXPECT_GE(call.threads, 1);
    // Each of the six imports counts as one completed encode.
    EXPECT_EQ(model.encodingCompletedCount(), 6);
}

TEST_F(WorkspaceEncodingTest, ClosingTheWorkspaceStopsItsEncodesAndWindsUpItsTasks) {
    m_encoder.closeGate();
    auto model = std::make_unique<BatchViewModel>(options());
    await(model->importFiles({copySample("icon.png", "a.png"), copySample("screenshot.png", "b.png")}));
    ASSERT_TRUE(spinUntil([&] { return m_encoder.started() >= 1; }));
    model.reset();  // the sanitizer run reports any task frame left behind
    // Destroying the model stops the held encodes, so every started encode has also finished.
    EXPECT_EQ(m_encoder.finished(), m_encoder.started());
}

TEST(EncodeMemoryBudget, FollowsPhysicalMemory) {
    const std::uint64_t gib = std::uint64_t{1} << 30;
    // 2 and 4 GiB of physical memory both give 512 MB, 16 GiB gives 2048 MB and 64 GiB gives 4096
    // MB.
    EXPECT_EQ(encodeMemoryBudgetMB(2 * gib), 512);
    EXPECT_EQ(encodeMemoryBudgetMB(4 * gib), 512);
    EXPECT_EQ(encodeMemoryBudgetMB(16 * gib), 2048);
    EXPECT_EQ(encodeMemoryBudgetMB(64 * gib), 4096);
}

}  // namespace
}  // namespace tessvane
