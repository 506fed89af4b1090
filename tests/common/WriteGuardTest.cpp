/*
 * Covers the write guard: a Lease reserves output names so that two writers cannot pick the same
 * one, and it protects files or folders so that writeFileAtomically refuses to replace them while
 * the lease lives. Folders are resolved before comparison, and names are compared without regard
 * to case, so a symlink, a . component or a change of letter case all reach the same entry.
 * Dropping a lease, by assigning an empty one or by leaving scope, frees everything it held.
 */
#include "common/AtomicFile.h"
#include "common/WriteGuard.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tessvane {
namespace {

using test::TempDir;
using WriteGuard::Lease;

std::size_t entryCount(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(WriteGuard, ANameIsHeldByOneWriterWhateverTheSpellingUntilItsLeaseEnds) {
    TempDir dir;
    std::filesystem::create_directory_symlink(dir.path(), dir / "link");
    Lease first = Lease::create();
    Lease second = Lease::create();
    // reserve returns an empty error when it grants the name, so EXPECT_FALSE means success.
    EXPECT_FALSE(first.reserve(dir.path(), "photo.jpg"));
    EXPECT_FALSE(first.reserve(dir.path(), "photo.jpg")) << "a writer may take its own name again";
    // Every spelling of the same folder must resolve to one entry.
    for (const std::filesystem::path& folder : {dir.path(), dir / ".", dir / "link", dir / "link/"}) {
        EXPECT_EQ(second.reserve(folder, "Photo.JPG"), WriteGuard::Error::nameInUse) << folder;
    }
    EXPECT_FALSE(second.reserve(dir.path(), "photo-2.jpg"));

    // Replacing the lease with an empty one releases its names.
    first = Lease();
    EXPECT_FALSE(second.reserve(dir.path(), "photo.jpg"));
    // An empty lease takes part in nothing.
    EXPECT_FALSE(Lease().reserve(dir.path(), "photo.jpg"));
}

TEST(WriteGuard, AProtectedFileIsNeverReplacedWhileItsLeaseLives) {
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory_symlink(dir / "in", dir / "link");
    test::writeFile(dir / "in/a.png", "original");
    std::error_code error;
    {
        Lease lease = Lease::create();
        // Protection set through the symlink still covers paths that reach the file directly or
        // through a .. component.
        lease.protectFile(dir / "link/a.png");
        for (const std::filesystem::path& target :
             {dir / "in/a.png", dir / "link/a.png", dir / "in/../in/a.png"}) {
            EXPECT_FALSE(writeFileAtomically(target, "replacement", error)) << target;
            EXPECT_EQ(error, WriteGuard::Error::protectedFile) << target;
        }
        EXPECT_EQ(test::readFile(dir / "in/a.png"), "original");
        // One entry remains, so the temporary written before the refusal was removed.
        EXPECT_EQ(entryCount(dir / "in"), 1u) << "the refused temporary is removed";
        // A protected file also cannot be reserved as an output name by another lease.
        EXPECT_EQ(Lease::create().reserve(dir / "in", "a.png"), WriteGuard::Error::protectedFile);
        // Other names of the folder are free.
        EXPECT_TRUE(writeFileAtomically(dir / "in/b.png", "new", error));
    }
    // Once the lease has left scope, the file may be replaced.
    EXPECT_TRUE(writeFileAtomically(dir / "in/a.png", "replacement", error));
    EXPECT_EQ(test::readFile(dir / "in/a.png"), "replacement");
}

TEST(WriteGuard, AProtectedFolderKeepsEveryFileItHoldsAndTakesNewOnes) {
    TempDir dir;
    test::writeFile(dir / "waiting.png", "original");
    Lease lease = Lease::create();
    // Protecting a folder covers the files it holds now and any files that arrive later.
    lease.protectFolder(dir.path());
    std::error_code error;
    EXPECT_FALSE(writeFileAtomically(dir / "waiting.png", "replacement", error));
    EXPECT_EQ(error, WriteGuard::Error::protectedFile);
    EXPECT_TRUE(writeFileAtomically(dir / "arrived.png", "first", error));
    // Once there, it waits for the folder's watcher like the others.
    EXPECT_FALSE(writeFileAtomically(dir / "arrived.png", "second", error));
    EXPECT_EQ(test::readFile(dir / "arrived.png"), "first");
    EXPECT_EQ(Lease::create().reserve(dir.path(), "waiting.png"), WriteGuard::Error::protectedFile);
    // Names the folder does not hold yet are still free to reserve.
    EXPECT_FALSE(Lease::create().reserve(dir.path(), "other.png"));
}

}  // namespace
}  // namespace tessvane
