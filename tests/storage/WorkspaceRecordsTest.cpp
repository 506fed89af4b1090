/*
 * Tests how export history and the import session are stored. Both are JSON lists with fixed keys
 * in a fixed order, and both store paths as percent-encoded file URLs. Any element that fails to
 * decode empties the whole load.
 */
#include "storage/ExportRecord.h"
#include "storage/ImportedImageSnapshot.h"
#include "storage/StorageTestSupport.h"

namespace tessvane {
namespace {

using WorkspaceRecordsTest = test::StorageTest;

TEST_F(WorkspaceRecordsTest, HistoryIsStoredWithItsKeysInOrderAndRoundTrips) {
    // The id is given in lower case to show that it is written in upper case; the name and path
    // carry non-ASCII letters, and the date has a fraction.
    const ExportRecord record{*Uuid::parse("0da49d8c-cb9f-4587-8321-7c137df5eeee"), "été.png",
                              "/srv/out/été.webp", ImageFormat::webp, 12345,
                              dateFromSecondsSinceReferenceDate(786000000.5)};
    saveExportHistory({record});
    // Non-ASCII letters are percent-encoded as UTF-8 bytes in the URL, while sourceDisplayName
    // keeps them as they are, and the fractional date survives.
    EXPECT_EQ(readDocument("exportHistory.json"),
              R"([{"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE","sourceDisplayName":"été.png",)"
              R"("destinationURL":"file:\/\/\/srv\/out\/%C3%A9t%C3%A9.webp","format":"webp","sizeBytes":12345,)"
              R"("date":786000000.5}])");
    EXPECT_EQ(loadExportHistory(), std::vector<ExportRecord>{record});
}

TEST_F(WorkspaceRecordsTest, SessionLeavesOutAFollowingQualityAndRejectsADamagedListWhole) {
    // The second snapshot has no quality override, so its element has no qualityOverride key.
    const std::vector<ImportedImageSnapshot> session = {{"/photos/a b.jpg", 60}, {"/photos/c.png", std::nullopt}};
    saveImportSession(session);
    EXPECT_EQ(readDocument("importSession.json"),
              R"([{"sourceURL":"file:\/\/\/photos\/a%20b.jpg","qualityOverride":60},)"
              R"({"sourceURL":"file:\/\/\/photos\/c.png"}])");
    EXPECT_EQ(loadImportSession(), session);

    const struct {
        const char* name;
        const char* document;
    } damaged[] = {
        {"element without sourceURL", R"([{"sourceURL":"file:///a.png"},{"qualityOverride":40}])"},
        {"not a file URL", R"([{"sourceURL":"https://example.org/a.png"}])"},
        {"quality as text", R"([{"sourceURL":"file:///a.png","qualityOverride":"60"}])"},
        {"not a list", R"({"sourceURL":"file:///a.png"})"},
    };
    // Each damaged document must empty the whole session, even one whose first element is valid on
    // its own.
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        writeDocument("importSession.json", c.document);
        EXPECT_TRUE(loadImportSession().empty());
    }
}

TEST_F(WorkspaceRecordsTest, HistoryEntryMissingAnyKeyOrWithAFractionalSizeRejectsTheFile) {
    const std::string good =
        R"({"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE","sourceDisplayName":"a.png",)"
        R"("destinationURL":"file:///o/a.jpg","format":"jpeg","sizeBytes":10,"date":1})";
    writeDocument("exportHistory.json", "[" + good + "]");
    // The good element loads alone, so each later failure comes only from the change made to it.
    ASSERT_EQ(loadExportHistory().size(), 1u);
    for (const std::string key : {"id", "sourceDisplayName", "destinationURL", "format", "sizeBytes", "date"}) {
        SCOPED_TRACE(key);
        Json element = *parseJson(good);
        element.erase(key);
        // The good element goes first, then the copy with one key erased.
        writeDocument("exportHistory.json", "[" + good + "," + element.dump() + "]");
        EXPECT_TRUE(loadExportHistory().empty());
    }
    Json fractional = *parseJson(good);
    // sizeBytes must be a whole number, so 10.5 rejects the file.
    fractional["sizeBytes"] = 10.5;
    writeDocument("exportHistory.json", "[" + fractional.dump() + "]");
    EXPECT_TRUE(loadExportHistory().empty());
}

}  // namespace
}  // namespace tessvane
