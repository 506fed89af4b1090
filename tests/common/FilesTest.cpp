/*
 * Exercises the file helpers: atomic replacement through a temporary that is renamed over the
 * target, size-capped reads limited to regular files, removal of stale temporaries carrying the
 * .tessvane- prefix, conversion between paths and file URLs, and the storage-folder and base-name
 * rules. Each atomic-write test runs in a fresh TempDir and counts the folder's entries, which
 * proves that no temporary was left behind.
 */
#include "common/AtomicFile.h"
#include "common/FileURL.h"
#include "common/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <string_view>

namespace tessvane {
namespace {

using test::TempDir;

// Counts every entry, hidden temporaries included, so a leftover temporary shows up as an extra
// entry.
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
    // The umask can only be read by setting it, so the old mask is restored at once; the written
    // file must have mode 0666 filtered by that mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(AtomicFile, FailureReportsTheReasonAndKeepsTheOldFile) {
    TempDir dir;
    std::error_code error;
    // A missing parent folder fails before anything is written and reports ENOENT through error.
    EXPECT_FALSE(writeFileAtomically(dir / "missing" / "out.json", "x", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    ASSERT_TRUE(writeFileAtomically(dir / "kept", "old", error));
    std::filesystem::create_directory(dir / "folder");
    // Renaming a file over a folder fails after the data was written.
    EXPECT_FALSE(writeFileAtomically(dir / "folder", "x", error));
    EXPECT_EQ(test::readFile(dir / "kept"), "old");
    // Only kept and folder remain, so the temporary written before the failed rename was removed.
    EXPECT_EQ(entryCount(dir.path()), 2u);
}

TEST(AtomicFile, ReadingIsCappedInSize) {
    TempDir dir;
    test::writeFile(dir / "f", std::string(100, 'x'));
    std::error_code error;
    // A file of exactly the cap is read, one byte under the cap fails with file_too_large, and a
    // missing file reports its own errno.
    EXPECT_EQ(readWholeFile(dir / "f", 100, error)->size(), 100u);
    EXPECT_FALSE(readWholeFile(dir / "f", 99, error));
    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_FALSE(readWholeFile(dir / "absent", 99, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(AtomicFile, NamesUpToTheFileSystemLimitStillWrite) {
    TempDir dir;
    std::error_code error;
    // 255 bytes is the common name limit, so a temporary named by appending to the target's name
    // would not fit; both lengths must still write and leave just the two targets.
    for (const size_t length : {240u, 255u}) {
        const std::string name(length, 'n');
        EXPECT_TRUE(writeFileAtomically(dir / name, "data", error)) << length << ": " << error.message();
        EXPECT_EQ(test::readFile(dir / name), "data");
    }
    EXPECT_EQ(entryCount(dir.path()), 2u);
}

TEST(AtomicFile, OnlyAbandonedTemporariesOfOursAreRemoved) {
    TempDir dir;
    // A temporary one hour old counts as abandoned, while a fresh modification time may belong to
    // a writer still at work.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    auto make = [&](const std::string& name, bool aged) {
        test::writeFile(dir / name, "partial");
        if (aged) std::filesystem::last_write_time(dir / name, old);
        return dir / name;
    };
    make(".tessvane-abandoned.tmp", true);
    make(".tessvane-young.tmp", false);          // may belong to a writer that just started
    make("photo.jpg", true);                     // not ours
    make(".photo.jpg.x1y2.tmp", true);           // not ours either
    // This one is ours and aged but locked, so it must survive.
    const auto held = make(".tessvane-held.tmp", true);
    const int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // a live writer in another process holds this lock

    // flock locks belong to the open file, so a second open here contends like another process.
    EXPECT_EQ(removeStaleTemporaries(dir.path()), 1);
    ::close(fd);
    // Only .tessvane-abandoned.tmp is gone, matching the returned count of 1: it alone is ours,
    // aged and unlocked.
    EXPECT_FALSE(std::filesystem::exists(dir / ".tessvane-abandoned.tmp"));
    for (const char* kept : {".tessvane-young.tmp", "photo.jpg", ".photo.jpg.x1y2.tmp", ".tessvane-held.tmp"}) {
        EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
    }
}

TEST(AtomicFile, OnlyRegularFilesAreReadAndAFifoNeverBlocks) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::filesystem::path path;
        std::error_code expected;
    };
    // Opening a FIFO for reading with no writer blocks, and /dev/zero never ends, so anything that
    // is not a regular file must fail before any read; regularFileSize reports 0 for each of them.
    const Case cases[] = {
        {dir / "folder", std::make_error_code(std::errc::is_a_directory)},
        {dir / "fifo", FileKindError::notRegularFile},
        {"/dev/zero", FileKindError::notRegularFile},
        {"/dev/null", FileKindError::notRegularFile},
    };
    for (const Case& c : cases) {
        std::error_code error;
        EXPECT_FALSE(readWholeFile(c.path, 1 << 20, error)) << c.path;
        EXPECT_EQ(error, c.expected) << c.path;
        EXPECT_EQ(regularFileSize(c.path), 0) << c.path;
    }
}

TEST(FileURL, EncodesAndDecodesAbsolutePaths) {
    EXPECT_EQ(fileURLFromPath("/tmp/out", true), "file:///tmp/out/");
    // Spaces, non-ASCII bytes and # are percent-encoded byte by byte, so é becomes %C3%A9; a
    // folder URL gains a trailing slash, which decoding drops.
    EXPECT_EQ(fileURLFromPath("/tmp/mes images/été#1", false), "file:///tmp/mes%20images/%C3%A9t%C3%A9%231");
    EXPECT_EQ(pathFromFileURL("file:///tmp/mes%20images/%C3%A9t%C3%A9%231/"), "/tmp/mes images/été#1");
    // A localhost host is accepted as naming the local machine.
    EXPECT_EQ(pathFromFileURL("file://localhost/tmp/a/"), "/tmp/a");
    using namespace std::string_view_literals;
    // Rejected: another scheme, a relative file URL, a truncated escape, an escaped or raw NUL
    // (the sv literal keeps the embedded NUL), and the empty string.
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
    // Only the text after the last dot of the final component is dropped, and a leading dot on its
    // own does not start an extension.
    EXPECT_EQ(baseNameWithoutExtension("a/b/scan.final.png"), "scan.final");
    EXPECT_EQ(baseNameWithoutExtension("archive.tar.gz"), "archive.tar");
    EXPECT_EQ(baseNameWithoutExtension("scan"), "scan");
    EXPECT_EQ(baseNameWithoutExtension("dir.d/scan"), "scan");
    EXPECT_EQ(baseNameWithoutExtension(".hidden"), ".hidden");
}

}  // namespace
}  // namespace tessvane
