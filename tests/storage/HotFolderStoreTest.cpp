/*
 * Tests how hot folder definitions and the per-folder tables of processed files are stored.
 * Folders go through saveHotFolders and loadHotFolders as a JSON list. In that list an absent
 * optional field is left out, and one bad element empties the whole load. Processed tables share
 * one JSON document keyed by folder id: update changes them through a closure, folderState reads
 * them and remove drops them. Conversions in progress are noted in a separate journal by
 * beginConversion and endConversion; folderState reads those notes, and the next update writes
 * them into the table and deletes the journal. Each test starts from an empty storage folder
 * through the StorageTest fixture.
 */
#include "storage/HotFolder.h"
#include "storage/HotFolderProcessedStore.h"
#include "storage/StorageTestSupport.h"

#include <fstream>
#include <thread>

namespace tessvane {
namespace {

using HotFolderStoreTest = test::StorageTest;

// Every folder here shares this id, so the two folders in the round-trip test differ only in their
// other fields; the expected documents show it written in upper case.
const Uuid kID = *Uuid::parse("0DA49D8C-CB9F-4587-8321-7C137DF5EEEE");

// A folder that names a profile and leaves format and quality unset, so its encoding carries
// profileName but neither format nor quality.
HotFolder withProfile() {
    return {kID, "Scans", "/srv/in", "/srv/out", "Web", std::nullopt, std::nullopt, true};
}

TEST_F(HotFolderStoreTest, FoldersAreStoredWithoutAbsentFieldsAndRoundTrip) {
    // The opposite of withProfile: no profile, an explicit format and quality, a source path with
    // a space, and disabled; the space shows up as %20 in the stored file URL.
    const HotFolder own{kID, "Own", "/srv/a b", "/srv/out", std::nullopt, ImageFormat::avif, 62.5, false};
    saveHotFolders({withProfile(), own});
    // Paths are stored as file URLs with a trailing slash and escaped slashes, and keys a folder
    // lacks are left out rather than written as null.
    EXPECT_EQ(readDocument("hotFolders.json"),
              R"([{"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE","name":"Scans","sourceFolder":"file:\/\/\/srv\/in\/",)"
              R"("destinationFolder":"file:\/\/\/srv\/out\/","profileName":"Web","isEnabled":true},)"
              R"({"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE","name":"Own","sourceFolder":"file:\/\/\/srv\/a%20b\/",)"
              R"("destinationFolder":"file:\/\/\/srv\/out\/","format":"avif","quality":62.5,"isEnabled":false}])");
    // The round trip must give equal values in the same order.
    EXPECT_EQ(loadHotFolders(), (std::vector<HotFolder>{withProfile(), own}));

    HotFolder disabled = withProfile();
    disabled.isEnabled = false;
    // Equality compares isEnabled as well, so the round-trip check would notice a lost flag.
    EXPECT_NE(disabled, withProfile());
}

TEST_F(HotFolderStoreTest, AFolderMissingARequiredKeyRejectsTheList) {
    // Starting from a known-good encoding and erasing one key at a time checks each required key
    // on its own; the good element placed first shows that one bad element rejects the whole list.
    const Json good = JsonCoding<HotFolder>::encode(withProfile());
    for (const std::string key : {"id", "name", "sourceFolder", "destinationFolder", "isEnabled"}) {
        SCOPED_TRACE(key);
        Json broken = good;
        broken.erase(key);
        writeDocument("hotFolders.json", "[" + toCompactJson(good) + "," + toCompactJson(broken) + "]");
        EXPECT_TRUE(loadHotFolders().empty());
    }
}

TEST_F(HotFolderStoreTest, ProcessedTablesArePrunedMergedAndRemovedPerFolder) {
    // The processed store is keyed by the id's string form, which appears as it is as the document
    // key.
    const std::string id = kID.toString();
    // Dates are built from seconds since a reference date, and those same seconds appear as
    // modificationDate in the stored document.
    const auto at = [](double seconds) { return dateFromSecondsSinceReferenceDate(seconds); };
    EXPECT_TRUE(HotFolderProcessedStore::folderState(id).empty());

    // Pruning a folder the file does not know yet still writes its key.
    HotFolderProcessedStore::update(id, [](HotFolderProcessedTable& table) { table.erase("gone.png"); });
    // The folder's key is written even though the closure left its table empty.
    EXPECT_EQ(readDocument("hotFolderProcessed.json"), R"({"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE":{}})");

    HotFolderProcessedStore::update(id, [&](HotFolderProcessedTable& table) {
        table["a.png"] = {10, at(100)};
        table["b.png"] = {20, at(200)};
    });
    // A newer entry for a name replaces the old one whole.
    const HotFolderProcessedTable merged = HotFolderProcessedStore::update(id, [&](HotFolderProcessedTable& table) {
        table.erase("b.png");
        table["a.png"] = {11, at(150)};
    });
    EXPECT_EQ(merged, (HotFolderProcessedTable{{"a.png", {11, at(150)}}}));
    EXPECT_EQ(HotFolderProcessedStore::folderState(id), merged);

    // A second folder, so the test can show that remove drops only the named folder's table.
    HotFolderProcessedStore::update("OTHER", [&](HotFolderProcessedTable& table) { table["c.png"] = {1, at(1)}; });
    HotFolderProcessedStore::remove(id);
    EXPECT_TRUE(HotFolderProcessedStore::folderState(id).empty());
    EXPECT_EQ(HotFolderProcessedStore::folderState("OTHER").size(), 1u);
}

TEST_F(HotFolderStoreTest, ADamagedProcessedFileReadsAsEmptyAndTheNextUpdateKeepsOnlyThatFolder) {
    // The document is cut off after its first entry and cannot parse; folderState then reports no
    // entries instead of failing.
    writeDocument("hotFolderProcessed.json", R"({"A":{"x.png":{"sizeBytes":1}},)");
    EXPECT_TRUE(HotFolderProcessedStore::folderState("A").empty());
    // Saving over the unreadable document starts from nothing, so the result holds B alone and A's
    // entry is gone.
    HotFolderProcessedStore::update("B", [](HotFolderProcessedTable& table) {
        table["y.png"] = {5, dateFromSecondsSinceReferenceDate(0)};
    });
    EXPECT_EQ(readDocument("hotFolderProcessed.json"), R"({"B":{"y.png":{"sizeBytes":5,"modificationDate":0}}})");
}

// Eight threads each add ten distinct names to one folder; finding 80 entries shows no thread's
// update overwrote another's.
TEST_F(HotFolderStoreTest, UpdatesFromManyThreadsLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                HotFolderProcessedStore::update("F", [&](HotFolderProcessedTable& table) {
                    table[std::to_string(t) + "-" + std::to_string(i)] = {i, dateFromSecondsSinceReferenceDate(i)};
                });
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(HotFolderProcessedStore::folderState("F").size(), 80u);
}

TEST_F(HotFolderStoreTest, EndedConversionsAreKeptAtOnceAndFoldedIntoTheTableByTheNextSave) {
    const std::string id = kID.toString();
    const auto at = [](double seconds) { return dateFromSecondsSinceReferenceDate(seconds); };
    // An entry made before the conversions; it must survive them and is erased later to check how
    // the update path works.
    HotFolderProcessedStore::update(id, [&](HotFolderProcessedTable& table) { table["old.png"] = {1, at(1)}; });
    const std::filesystem::path output = JSONFileStore::folder() / "out.webp";
    for (const std::string name : {"a.png", "b.png", "failed.png"}) {
        // Every conversion uses the same entry and output path; only the name and the success flag
        // differ.
        HotFolderProcessedStore::beginConversion(id, name, {7, at(70)}, output);
        // A crash in the middle of a line leaves it cut short; the next
        // line must still count.
        if (name == "b.png") {
            // Appends a half-written JSON object to the journal between b.png's begin and end, as
            // a crash mid-line would leave it.
            std::ofstream(JSONFileStore::folder() / "hotFolderProcessed.journal", std::ios::app) << R"({"folder":")";
        }
        // failed.png ends with false, so it must not appear in either expected table.
        HotFolderProcessedStore::endConversion(id, name, {7, at(70)}, name != "failed.png");
    }

    // Read back as a process started afresh would, before any save.
    const HotFolderProcessedTable expected{{"a.png", {7, at(70)}}, {"b.png", {7, at(70)}}, {"old.png", {1, at(1)}}};
    // Successful ends show through folderState even though the table document does not have them
    // yet.
    EXPECT_EQ(HotFolderProcessedStore::folderState(id), expected);
    // The table on its own is still the document it always was.
    EXPECT_EQ(readDocument("hotFolderProcessed.json"),
              R"({"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE":{"old.png":{"sizeBytes":1,"modificationDate":1}}})");

    // An update that only erases still folds the journal in: afterwards the journal is gone, a.png
    // and b.png are in the document, and old.png is erased.
    HotFolderProcessedStore::update(id, [](HotFolderProcessedTable& table) { table.erase("old.png"); });
    EXPECT_FALSE(std::filesystem::exists(JSONFileStore::folder() / "hotFolderProcessed.journal"));
    EXPECT_EQ(readDocument("hotFolderProcessed.json"),
              R"({"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE":{"a.png":{"sizeBytes":7,"modificationDate":70},)"
              R"("b.png":{"sizeBytes":7,"modificationDate":70}}})");

    // A folder removed while a conversion runs gets nothing from its end.
    HotFolderProcessedStore::beginConversion(id, "late.png", {7, at(70)}, output);
    // Removing the folder between begin and end means the successful end adds nothing back.
    HotFolderProcessedStore::remove(id);
    HotFolderProcessedStore::endConversion(id, "late.png", {7, at(70)}, true);
    EXPECT_TRUE(HotFolderProcessedStore::folderState(id).empty());
}

// A process killed during a conversion leaves only its begin note: the
// conversion counts once a new file stands at its output.
TEST_F(HotFolderStoreTest, AConversionBegunByAKilledProcessCountsWhenItsOutputWasWritten) {
    // Each case sets whether an output exists before beginConversion and whether a new one is
    // written after it; counts says whether folderState should list the name while its conversion
    // is still open.
    const struct Case {
        const char* name;
        bool outputBefore;
        bool writtenAfter;
        bool counts;
    } cases[] = {
        {"new.png", false, true, true},
        {"replaced.png", true, true, true},
        {"notReplaced.png", true, false, false},
        {"neverWritten.png", false, false, false},
    };
    const std::string id = kID.toString();
    const HotFolderProcessedEntry entry{5, dateFromSecondsSinceReferenceDate(50)};
    std::filesystem::create_directories(JSONFileStore::folder() / "out");
    for (const Case& c : cases) {
        const std::filesystem::path output = JSONFileStore::folder() / "out" / (std::string(c.name) + ".webp");
        if (c.outputBefore) test::writeFile(output, "earlier");
        // No endConversion follows before the table is read, as a process killed mid-conversion
        // would leave things.
        HotFolderProcessedStore::beginConversion(id, c.name, entry, output);
        // Written as outputs are: beside it, then renamed over it.
        if (c.writtenAfter) {
            test::writeFile(output.string() + ".tmp", "now");
            // The rename puts a new file at the output. That is why replaced.png counts while
            // notReplaced.png does not: its earlier file stays in place.
            std::filesystem::rename(output.string() + ".tmp", output);
        }
    }
    const HotFolderProcessedTable table = HotFolderProcessedStore::folderState(id);
    for (const Case& c : cases) EXPECT_EQ(table.contains(c.name), c.counts) << c.name;
    // Ends every conversion as failed so no open begin note is left behind; this does not affect
    // what was checked above.
    for (const Case& c : cases) HotFolderProcessedStore::endConversion(id, c.name, entry, false);
}

}  // namespace
}  // namespace tessvane
