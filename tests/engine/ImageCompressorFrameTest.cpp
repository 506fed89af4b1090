/*
 * Tests the steps around encoding in ImageCompressor: reading the source, naming the output and
 * writing it. compress turns a missing or undecodable source into a result that carries an error
 * text and the source size. writeOutput writes already encoded bytes into an existing folder and
 * reports destination, size and ratio. Tests comparing texts first call
 * Localization::setLanguage(std::nullopt), and the texts they expect are French.
 */
#include "common/Localization.h"
#include "engine/ImageCompressor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tessvane {
namespace {

using test::TempDir;

// The source could not be read, so its size stays 0 and compressed size, ratio and destination all
// stay empty.
TEST(ImageCompressorFrame, MissingSourceReportsNotFoundWithZeroSize) {
    Localization::setLanguage(std::nullopt);
    TempDir dir;
    const auto result = ImageCompressor::compress((dir / "absent.png").string(), dir.path(), ImageFormat::png, 75);
    EXPECT_EQ(result.originalSizeBytes, 0);
    EXPECT_EQ(result.error, "Le fichier « absent.png » est introuvable.");
    EXPECT_FALSE(result.compressedSizeBytes || result.ratio || result.destination);
}

TEST(ImageCompressorFrame, UnsupportedSourceFailsWithTheDecodingTextAndWritesNothing) {
    Localization::setLanguage(std::nullopt);
    TempDir dir;
    // The explicit length keeps the embedded zero bytes that a C-string constructor would stop at;
    // these 16 bytes do not decode.
    const std::string tiff("II*\0\x08\0\0\0garbage", 16);
    test::writeFile(dir / "scan.tif", tiff);
    std::filesystem::create_directory(dir / "out");
    const auto result =
        ImageCompressor::compress((dir / "scan.tif").string(), dir / "out", ImageFormat::jpeg, 75);
    EXPECT_EQ(result.originalSizeBytes, 16);
    EXPECT_EQ(result.error, "Impossible de décoder l'image source.");
    // Decoding fails before anything is written, so the output folder stays empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST(ImageCompressorFrame, OutputIsNamedFromTheSourceAndReplacesAnExistingFile) {
    TempDir dir;
    test::writeFile(dir / "scan.final.jpg", "stale");
    // Ratio is (original − compressed) / original: (1000 − 1250) / 1000 = −0.25. Only the last
    // extension of "scan.final.png" is replaced, and the stale file with that name is overwritten.
    const auto result =
        ImageCompressor::writeOutput("in/scan.final.png", 1000, std::string(1250, 'x'), dir.path(),
                                     ImageFormat::jpeg, std::nullopt);
    ASSERT_FALSE(result.failed());
    EXPECT_EQ(result.destination, (dir / "scan.final.jpg").string());
    EXPECT_EQ(result.compressedSizeBytes, 1250);
    EXPECT_DOUBLE_EQ(*result.ratio, -0.25);
    EXPECT_EQ(test::readFile(dir / "scan.final.jpg").size(), 1250u);
    EXPECT_EQ(ImageCompressor::defaultOutputFilename("photo.jpeg", ImageFormat::webp), "photo.webp");
    // A source with no extension just gains the target's extension; JPEG output uses ".jpg".
    EXPECT_EQ(ImageCompressor::defaultOutputFilename("photo", ImageFormat::jpeg), "photo.jpg");
}

TEST(ImageCompressorFrame, WriteFailuresBecomeResultsAndNamesCannotLeaveTheFolder) {
    Localization::setLanguage(std::nullopt);
    TempDir dir;
    const auto missingFolder = ImageCompressor::writeOutput("a.png", 10, "data", dir / "nope", ImageFormat::png,
                                                            std::nullopt);
    EXPECT_EQ(missingFolder.error, "Le dossier « nope » est introuvable.");
    EXPECT_EQ(missingFolder.originalSizeBytes, 10);

    std::filesystem::create_directory(dir / "out");
    // A parent step, a separator, ".." alone and an empty name are all refused, and nothing is
    // written in or beside the folder.
    for (const char* name : {"../escape.png", "a/b.png", "..", ""}) {
        const auto result = ImageCompressor::writeOutput("a.png", 10, "data", dir / "out", ImageFormat::png,
                                                         std::string(name));
        EXPECT_TRUE(result.failed()) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.png"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

}  // namespace
}  // namespace tessvane
