/*
 * Checks that the import session survives a restart. The model is rebuilt in successive scopes
 * with the same options(true): the first imports and edits, and later ones restore from the
 * session file it left behind. Restoring keeps order and quality overrides, gives fresh ids and
 * lists vanished files as failures. A damaged session restores nothing and stays untouched, and
 * clearAll writes an empty list.
 */
#include "app/AppTestSupport.h"
#include "storage/ImportedImageSnapshot.h"

namespace tessvane {
namespace {

using test::await;

using WorkspaceSessionTest = test::WorkspaceTest;

// File names only, since the full paths point into the fixture's temporary folder.
std::vector<std::string> names(const BatchViewModel& model) {
    std::vector<std::string> out;
    for (const auto& image : model.images()) out.push_back(image->source().filename().string());
    return out;
}

TEST_F(WorkspaceSessionTest, ARestartRestoresOrderAndOwnQualitiesAndListsMissingFilesAsFailures) {
    const auto a = copySample("icon.png", "a.png");
    const auto b = copySample("screenshot.png", "b.png");
    const auto c = copySample("landscape.webp", "c.webp");
    std::vector<QUuid> firstIDs;
    {
        BatchViewModel model(options(true));
        await(model.importFiles({a, b, c}));
        // Sets the override on b and then moves c to the front, so after the move b sits at index
        // 2 with its override of 40.
        model.setQualityOverride(model.images()[1], 40);
        model.moveImages({2}, 0);
        EXPECT_EQ(names(model), (std::vector<std::string>{"c.webp", "a.png", "b.png"}));
        ASSERT_TRUE(settle(model));
        for (const auto& image : model.images()) firstIDs.push_back(image->id());
    }
    {
        BatchViewModel model(options(true));
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(names(model), (std::vector<std::string>{"c.webp", "a.png", "b.png"}));
        EXPECT_EQ(model.images()[2]->qualityOverride(), 40);
        EXPECT_FALSE(model.images()[0]->qualityOverride());
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(model.images()[i]->encodeState().kind(), EncodeState::Kind::ready);
            // Ids are not saved: each restored image gets a new one.
            EXPECT_NE(model.images()[i]->id(), firstIDs[i]);
        }
    }
    // Deleting a before the next start makes its session entry unrestorable.
    std::filesystem::remove(a);
    {
        BatchViewModel model(options(true));
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(names(model), (std::vector<std::string>{"c.webp", "b.png"}));
        ASSERT_EQ(model.importFailures().size(), 1u);
        EXPECT_EQ(model.importFailures()[0].path, a);
        EXPECT_EQ(model.importFailures()[0].message, QStringLiteral("Impossible de décoder l'image source."));
        // The saved session afterwards holds only c and b, b still with its override of 40.
        EXPECT_EQ(loadImportSession(), (std::vector<ImportedImageSnapshot>{{c, std::nullopt}, {b, 40}}));
    }
}

TEST_F(WorkspaceSessionTest, ADamagedSessionRestoresNothingAndIsLeftAsItIs) {
    const auto a = copySample("icon.png", "a.png");
    // The second entry lacks sourceURL; even the valid first entry is not restored, so the whole
    // file counts as damaged.
    const std::string damaged = R"([{"sourceURL":")" + ("file://" + a.string()) + R"("},{"qualityOverride":40}])";
    std::filesystem::create_directories(JSONFileStore::folder());
    test::writeFile(JSONFileStore::folder() / "importSession.json", damaged);
    BatchViewModel model(options(true));
    ASSERT_TRUE(settle(model));
    EXPECT_TRUE(model.images().empty());
    EXPECT_TRUE(model.importFailures().empty());
    // The damaged text is not overwritten or deleted.
    EXPECT_EQ(test::readFile(JSONFileStore::folder() / "importSession.json"), damaged);
}

TEST_F(WorkspaceSessionTest, ClearingWritesAnEmptySessionAndTheNextStartRestoresNothing) {
    {
        BatchViewModel model(options(true));
        await(model.importFiles({copySample("icon.png", "a.png")}));
        ASSERT_TRUE(settle(model));
        model.clearAll();
        // clearAll writes the empty list "[]" at once, before the model is destroyed.
        EXPECT_EQ(test::readFile(JSONFileStore::folder() / "importSession.json"), "[]");
    }
    BatchViewModel model(options(true));
    ASSERT_TRUE(settle(model));
    EXPECT_TRUE(model.images().empty());
}

}  // namespace
}  // namespace tessvane
