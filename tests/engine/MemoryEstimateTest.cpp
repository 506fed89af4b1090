/*
 * Checks MemoryEstimate::peakBytes, which predicts the most memory a conversion will hold, either
 * from the pixel count, source size and output format or from a source file's header alone. It
 * also checks the admission step in ImageCompressor::compress that acts on that estimate. One path
 * reserves the estimate from a MemoryBudget and fails with the out-of-memory message, before any
 * decoding, when the image can never fit. The other hands the estimate to an admission callback,
 * holds the returned share for the whole call, and cancels the call when the share is null. A
 * successful run is checked to give every reserved byte back.
 */
#include "SourceFixtures.h"
#include "common/Localization.h"
#include "engine/ImageCompressor.h"
#include "engine/MemoryBudget.h"
#include "engine/MemoryEstimate.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tessvane {
namespace {

constexpr std::int64_t kMegapixel = 1'000'000;

TEST(MemoryEstimate, GrowsWithPixelsAndHoldsTheSource) {
    // Every format in kAllImageFormats is held to the same rules.
    for (const ImageFormat format : kAllImageFormats) {
        SCOPED_TRACE(rawValue(format));
        // 1 and 64 megapixels, with no source bytes.
        const std::uint64_t small = MemoryEstimate::peakBytes(kMegapixel, 0, format);
        const std::uint64_t large = MemoryEstimate::peakBytes(64 * kMegapixel, 0, format);
        // Every encoder keeps at least the 8-bit RGBA picture per pixel.
        EXPECT_GE(large - small, static_cast<std::uint64_t>(63 * kMegapixel * 4));
        // Source bytes are added one for one: 5,000,000 more bytes of file raise the estimate by
        // exactly that much.
        EXPECT_EQ(MemoryEstimate::peakBytes(kMegapixel, 5'000'000, format), small + 5'000'000);
        // Even zero pixels and no file give a positive estimate.
        EXPECT_GT(MemoryEstimate::peakBytes(0, 0, format), 0u);
    }
    // The rows differ where the encoders do: JPEG XL's lossless coder holds
    // many times what libjpeg does.
    EXPECT_GT(MemoryEstimate::peakBytes(16 * kMegapixel, 0, ImageFormat::jxl),
              4 * MemoryEstimate::peakBytes(16 * kMegapixel, 0, ImageFormat::jpeg));
}

TEST(MemoryEstimate, ComesFromTheHeaderAloneOrNotAtAll) {
    // 16384 × 8192 = 134,217,728 pixels in a small flat file.
    const std::string png = test::makeFlatPng(16384, 8192, {0, 0, 0});
    // The estimate from a file must equal the one built from its header's pixel count and the
    // file's own size; here a PNG is estimated for WebP output.
    EXPECT_EQ(MemoryEstimate::peakBytes(png, ImageFormat::webp),
              MemoryEstimate::peakBytes(16384 * 8192, png.size(), ImageFormat::webp));

    test::JpegFixture jpeg;
    jpeg.width = 40;
    jpeg.height = 30;
    jpeg.samples.assign(40 * 30 * 3, 128);
    const std::string jpegFile = test::makeJpeg(jpeg);
    // 40 × 30 = 1200 pixels, read from the JPEG header.
    EXPECT_EQ(MemoryEstimate::peakBytes(jpegFile, ImageFormat::avif),
              MemoryEstimate::peakBytes(1200, jpegFile.size(), ImageFormat::avif));

    // Empty input, a GIF signature, a PNG cut at 20 bytes (before its height) and a JPEG cut at 4
    // bytes: none gives a readable size, so each must yield nullopt.
    for (const std::string& unreadable :
         {std::string(), std::string("GIF89a-not-ours"), png.substr(0, 20), jpegFile.substr(0, 4)}) {
        // The input's size is printed so that a failure shows which case it was.
        EXPECT_FALSE(MemoryEstimate::peakBytes(unreadable, ImageFormat::jpeg)) << unreadable.size();
    }
}

TEST(MemoryAdmission, AnImageThatCanNeverFitFailsBeforeDecodingAndASmallOneGoesThrough) {
    // The default language, whose messages are the French texts expected below.
    Localization::setLanguage(std::nullopt);
    test::TempDir dir;
    std::filesystem::create_directory(dir / "out");
    // 268 megapixels: the whole decode would take a gigabyte for the RGBA
    // picture alone, yet the file is tiny.
    test::writeFile(dir / "huge.png", test::makeFlatPng(16384, 16384, {30, 120, 215}));
    // The same header over damaged pixel data: had it been decoded, it would
    // fail with the decoding text instead.
    std::string damaged = test::makeFlatPng(16384, 16384, {30, 120, 215});
    // Four bytes past the chunk type is where the first IDAT's compressed data starts. Sixteen
    // bytes of it are overwritten so the stream cannot be inflated, while the header keeps its
    // size.
    const std::size_t pixelData = damaged.find("IDAT") + 4;
    damaged.replace(pixelData, 16, std::string(16, '\xff'));
    test::writeFile(dir / "damaged.png", damaged);
    test::writeFile(dir / "small.png", test::makeFlatPng(64, 48, {30, 120, 215}));
    // Asserts the file is small, so any refusal comes from the pixel count and not from the file
    // size.
    ASSERT_LT(std::filesystem::file_size(dir / "huge.png"), 1'000'000u);

    // 1 GiB is exactly the 16384 × 16384 × 4 bytes of the RGBA picture alone. The estimate for
    // this file exceeds it, and reserve refuses any request above the total at once instead of
    // waiting.
    MemoryBudget budget(1ull << 30);
    CompressOptions options;
    options.memoryBudget = &budget;
    for (const char* name : {"huge.png", "damaged.png"}) {
        const auto result = ImageCompressor::compress((dir / name).string(), dir / "out", ImageFormat::jpeg,
                                                      75, std::nullopt, options);
        // Both files fail with the same out-of-memory text; for the damaged one this shows the
        // refusal came before its pixels were read.
        EXPECT_EQ(result.error, "Mémoire insuffisante pour traiter l'image.") << name;
    }
    // A refused image writes nothing.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));

    const auto small = ImageCompressor::compress((dir / "small.png").string(), dir / "out", ImageFormat::jpeg,
                                                 75, std::nullopt, options);
    EXPECT_FALSE(small.failed()) << small.error.value_or("");
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "small.jpg"));
    // The successful call gave back everything it reserved.
    EXPECT_EQ(budget.reservedBytes(), 0u);

    // The damage is one the decoder sees, shown on a small file.
    std::string smallDamaged = test::makeFlatPng(64, 48, {30, 120, 215});
    smallDamaged.replace(smallDamaged.find("IDAT") + 4, 16, std::string(16, '\xff'));
    test::writeFile(dir / "small-damaged.png", smallDamaged);
    const auto undecodable = ImageCompressor::compress((dir / "small-damaged.png").string(), dir / "out",
                                                       ImageFormat::jpeg, 75, std::nullopt, options);
    // The same damage on a small file gives the decoding text, so the damage is one the decoder
    // would have hit.
    EXPECT_EQ(undecodable.error, "Impossible de décoder l'image source.");
}

TEST(MemoryAdmission, ASharedAdmissionIsAskedWithTheEstimateHeldForTheCallAndCanBeGivenUp) {
    Localization::setLanguage(std::nullopt);
    test::TempDir dir;
    std::filesystem::create_directory(dir / "out");
    const std::string png = test::makeFlatPng(64, 48, {30, 120, 215});
    test::writeFile(dir / "small.png", png);

    // Records every estimate the admission callback is asked about.
    std::vector<std::uint64_t> asked;
    // Follows the last share handed out without keeping it alive, so expired() tells whether
    // compress still holds it.
    std::weak_ptr<void> lastShare;
    bool heldDuringCall = false;
    CompressOptions options;
    // Progress is reported during the call; if the share is alive at any report, the admission was
    // held while the work ran.
    options.progress = [&](double) { heldDuringCall = heldDuringCall || !lastShare.expired(); };
    // Admits every request by returning a fresh non-null share.
    options.admission = [&](std::uint64_t peakBytes) {
        asked.push_back(peakBytes);
        auto share = std::make_shared<int>(0);
        lastShare = share;
        return std::shared_ptr<void>(share);
    };
    const auto admitted = ImageCompressor::compress((dir / "small.png").string(), dir / "out", ImageFormat::webp,
                                                    75, std::nullopt, options);
    EXPECT_FALSE(admitted.failed()) << admitted.error.value_or("");
    ASSERT_EQ(asked.size(), 1u);
    // Asked exactly once, with the same estimate that peakBytes reads from the file for WebP
    // output.
    EXPECT_EQ(asked[0], MemoryEstimate::peakBytes(png, ImageFormat::webp));
    EXPECT_TRUE(heldDuringCall);
    // compress dropped its share before returning.
    EXPECT_TRUE(lastShare.expired());

    // A wait given up: nothing decoded, nothing written, a cancelled result.
    options.admission = [](std::uint64_t) { return std::shared_ptr<void>(); };
    // The admission callback now returns a null share, which means the wait was given up.
    const auto refused = ImageCompressor::compress((dir / "small.png").string(), dir / "out", ImageFormat::png,
                                                   75, std::nullopt, options);
    // Reported as cancelled, not as an error.
    EXPECT_TRUE(refused.cancelled);
    // The refused call left no output file.
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "small.png"));
}

}  // namespace
}  // namespace tessvane
