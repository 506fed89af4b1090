#include "storage/ExportFilenameAllocator.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tessvane {
namespace {

TEST(ExportFilenameAllocator, HandsOutNamesUniqueWithoutRegardToCase) {
    struct Step {
        const char* base;
        const char* ext;
        const char* expected;
    };
    const std::vector<std::vector<Step>> batches = {
        {{"photo", "jpg", "photo.jpg"}, {"photo", "jpg", "photo-2.jpg"}, {"PHOTO", "jpg", "PHOTO-3.jpg"}},
        {{"a", "jpg", "a.jpg"}, {"a-2", "jpg", "a-2.jpg"}, {"a", "jpg", "a-3.jpg"}},
        {{"img-2", "png", "img-2.png"}, {"img", "png", "img.png"}, {"img", "png", "img-3.png"}},
        {{"Été", "webp", "Été.webp"}, {"éTÉ", "webp", "éTÉ-2.webp"}, {"ÉTÉ", "jxl", "ÉTÉ.jxl"}},
        {{"scan", "png", "scan.png"}},
    };
    for (const auto& batch : batches) {
        ExportFilenameAllocator allocator;
        for (const Step& step : batch) EXPECT_EQ(allocator.filename(step.base, step.ext), step.expected);
    }
}

// An output must never replace a source of the same batch, however the
// folder or the source is reached.
TEST(ExportFilenameAllocator, SourcesOfTheBatchInTheDestinationAreNeverHandedOut) {
    test::TempDir dir;
    const auto folder = dir / "d";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(dir / "elsewhere");
    for (const char* name : {"photo.jpg", "landscape.png", "landscape.jpg", "Mixed.JPG"}) test::writeFile(folder / name, "x");
    test::writeFile(dir / "elsewhere" / "photo.jpg", "x");
    std::filesystem::create_directory_symlink(folder, dir / "link");
    std::filesystem::create_symlink(folder / "photo.jpg", dir / "elsewhere" / "alias.jpg");

    struct Case {
        std::vector<std::string> sources;
        std::filesystem::path destination;
        std::vector<std::string> expected;  // jpg names in source order
    };
    const Case cases[] = {
        {{(folder / "photo.jpg").string()}, folder, {"photo-2.jpg"}},
        {{(folder / "photo.jpg").string()}, dir / "link", {"photo-2.jpg"}},                // folder through a link
        {{(dir / "link" / "photo.jpg").string()}, folder / ".", {"photo-2.jpg"}},          // source through a link, "."
        {{(folder / "landscape.png").string(), (folder / "landscape.jpg").string()}, folder,
         {"landscape-2.jpg", "landscape-3.jpg"}},                                          // the PNG must not replace the JPEG
        {{(dir / "elsewhere" / "alias.jpg").string()}, folder, {"alias.jpg"}},             // resolves to photo.jpg: reserved,
        {{(dir / "elsewhere" / "photo.jpg").string()}, folder, {"photo.jpg"}},             // an earlier run's file is replaced
        {{(folder / "Mixed.JPG").string()}, folder, {"Mixed-2.jpg"}},                      // letter case ignored
        {{(folder / "photo.jpg").string()}, dir / "not-yet", {"photo.jpg"}},               // a new folder holds no source
    };
    for (const Case& c : cases) {
        ExportFilenameAllocator allocator = ExportFilenameAllocator::forBatch(c.sources, c.destination);
        std::vector<std::string> names;
        for (const std::string& source : c.sources) {
            names.push_back(allocator.filename(std::filesystem::path(source).stem().string(), "jpg"));
        }
        EXPECT_EQ(names, c.expected) << c.sources.front() << " -> " << c.destination;
    }
    // The alias's own name is free, but the file it points at is protected.
    ExportFilenameAllocator allocator =
        ExportFilenameAllocator::forBatch({(dir / "elsewhere" / "alias.jpg").string()}, folder);
    EXPECT_EQ(allocator.filename("photo", "jpg"), "photo-2.jpg");
}

// Batches of one process that write into one folder at the same time are
// told apart as one batch would be; a finished batch's names are free again
// (a later run replaces its files, as before).
TEST(ExportFilenameAllocator, ConcurrentBatchesOfTheProcessNeverShareAName) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory_symlink(dir / "out", dir / "link");
    auto first = ExportFilenameAllocator::forBatch({(dir / "a/photo.png").string()}, dir / "out");
    auto second = ExportFilenameAllocator::forBatch({(dir / "b/photo.png").string()}, dir / "link");
    EXPECT_EQ(first.filename("photo", "jpg"), "photo.jpg");
    EXPECT_EQ(second.filename("photo", "jpg"), "photo-2.jpg");
    EXPECT_EQ(second.filename("Photo", "jpg"), "Photo-3.jpg");
    first = ExportFilenameAllocator();
    EXPECT_EQ(ExportFilenameAllocator::forBatch({}, dir / "out").filename("photo", "jpg"), "photo.jpg");

    // A batch's sources are kept from every other batch of the process.
    test::writeFile(dir / "out/source.png", "x");
    const auto reading = ExportFilenameAllocator::forBatch({(dir / "out/source.png").string()}, dir / "elsewhere");
    EXPECT_EQ(ExportFilenameAllocator::forBatch({}, dir / "out").filename("source", "png"), "source-2.png");
}

// A name at the file system's limit (255 bytes) is shortened between two
// characters, never in the middle of one, and keeps its number and extension.
TEST(ExportFilenameAllocator, NamesFitTheFileSystemsLimit) {
    test::TempDir dir;
    const std::string letters(251, 'b');
    std::string accents;
    for (int i = 0; i < 126; ++i) accents += "\u00e9";  // 252 bytes
    const struct {
        std::string base;
        const char* ext;
        std::vector<std::string> expected;
    } cases[] = {
        {letters, "avif", {letters.substr(0, 250) + ".avif", letters.substr(0, 248) + "-2.avif"}},
        {std::string(200, 'c'), "jpg", {std::string(200, 'c') + ".jpg", std::string(200, 'c') + "-2.jpg"}},
        {accents, "jpg", {accents.substr(0, 250) + ".jpg", accents.substr(0, 248) + "-2.jpg"}},
    };
    for (const auto& c : cases) {
        ExportFilenameAllocator allocator = ExportFilenameAllocator::forBatch({}, dir.path());
        for (const std::string& expected : c.expected) {
            const std::string name = allocator.filename(c.base, c.ext);
            EXPECT_EQ(name, expected);
            EXPECT_LE(name.size(), 255u);
            std::error_code error;
            EXPECT_TRUE(std::filesystem::create_directory(dir / name, error)) << error.message();
        }
    }
}

}  // namespace
}  // namespace tessvane
