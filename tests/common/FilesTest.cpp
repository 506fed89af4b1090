#include "common/AtomicFile.h"
#include "common/FileURL.h"
#include "common/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string_view>

namespace tessvane {
namespace {

using test::TempDir;

size_t entryCount(const std::filesystem::path& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    TempDir dir;
    std::error_code error;
    ASSERT_TRUE(writeFileAtomically(dir / "out.json", "old", error));
    ASSERT_TRUE(writeFileAtomically(dir / "out.json", "new content", error));
    EXPECT_EQ(test::readFile(dir / "out.json"), "new content");
    EXPECT_EQ(entryCount(dir.path()), 1u);

    struct stat info {};
    ASSERT_EQ(::stat((dir / "out.json").c_str(), &info), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(AtomicFile, FailureReportsTheReasonAndKeepsTheOldFile) {
    TempDir dir;
    std::error_code error;
    EXPECT_FALSE(writeFileAtomically(dir / "missing" / "out.json", "x", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    ASSERT_TRUE(writeFileAtomically(dir / "kept", "old", error));
    std::filesystem::create_directory(dir / "folder");
    // Renaming a file over a folder fails after the data was written.
    EXPECT_FALSE(writeFileAtomically(dir / "folder", "x", error));
    EXPECT_EQ(test::readFile(dir / "kept"), "old");
    EXPECT_EQ(entryCount(dir.path()), 2u);
}

TEST(AtomicFile, ReadingIsCappedInSize) {
    TempDir dir;
    test::writeFile(dir / "f", std::string(100, 'x'));
    std::error_code error;
    EXPECT_EQ(readWholeFile(dir / "f", 100, error)->size(), 100u);
    EXPECT_FALSE(readWholeFile(dir / "f", 99, error));
    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_FALSE(readWholeFile(dir / "absent", 99, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(FileURL, EncodesAndDecodesAbsolutePaths) {
    EXPECT_EQ(fileURLFromPath("/tmp/out", true), "file:///tmp/out/");
    EXPECT_EQ(fileURLFromPath("/tmp/mes images/été#1", false), "file:///tmp/mes%20images/%C3%A9t%C3%A9%231");
    EXPECT_EQ(pathFromFileURL("file:///tmp/mes%20images/%C3%A9t%C3%A9%231/"), "/tmp/mes images/été#1");
    EXPECT_EQ(pathFromFileURL("file://localhost/tmp/a/"), "/tmp/a");
    using namespace std::string_view_literals;
    for (const std::string_view bad : {"https://example.org/"sv, "file:relative"sv, "file:///bad%2"sv,
                                       "file:///nul%00"sv, "file:///nul\0raw"sv, ""sv}) {
        EXPECT_FALSE(pathFromFileURL(bad)) << bad;
    }
}

TEST(Paths, StorageFolderFollowsXdgDataHome) {
    // The test main points XDG_DATA_HOME at a private folder.
    EXPECT_EQ(storageFolder(), test::testDataHome() / "Tessvane");
}

TEST(Paths, BaseNamesDropOnlyTheLastExtension) {
    EXPECT_EQ(baseNameWithoutExtension("a/b/scan.final.png"), "scan.final");
    EXPECT_EQ(baseNameWithoutExtension("archive.tar.gz"), "archive.tar");
    EXPECT_EQ(baseNameWithoutExtension("scan"), "scan");
    EXPECT_EQ(baseNameWithoutExtension("dir.d/scan"), "scan");
    EXPECT_EQ(baseNameWithoutExtension(".hidden"), ".hidden");
}

}  // namespace
}  // namespace tessvane
