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

}  // namespace
}  // namespace tessvane
