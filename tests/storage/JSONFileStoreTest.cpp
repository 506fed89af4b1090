/*
 * Tests JSONFileStore's save and load through a small Stamp record with one optional field. Load
 * returns either the whole decoded value or nothing. Save writes compact JSON and leaves the old
 * document in place when encoding fails. Before replacing a document it cannot read back, save
 * keeps a copy beside it and returns that copy's path.
 */
#include "storage/StorageTestSupport.h"

namespace tessvane {

// A test record: label and when are required, while note is optional and left out of the document
// when empty.
struct Stamp {
    std::string label;
    double when = 0;
    std::optional<std::string> note;
};

template <>
struct JsonCoding<Stamp> {
    static Json encode(const Stamp& s) {
        Json object = Json::object();
        object["label"] = s.label;
        object["when"] = s.when;
        if (s.note) object["note"] = *s.note;
        return object;
    }
    static Stamp decode(const Json& json) {
        // A missing or mistyped required key makes the element fail to decode, which is what the
        // whole-or-nothing cases depend on.
        return Stamp{requireString(json, "label"), requireNumber(json, "when"), optionalString(json, "note")};
    }
};

namespace {

using JSONFileStoreTest = test::StorageTest;

TEST_F(JSONFileStoreTest, SaveCreatesTheFolderAndWritesCompactJson) {
    // The fixture removed the folder, so this shows that save creates it.
    ASSERT_FALSE(std::filesystem::exists(JSONFileStore::folder()));
    JSONFileStore::save(std::vector<Stamp>{{"a/b", 1.5, std::nullopt}, {"c", 2, "n"}}, "stamps.json");
    EXPECT_EQ(readDocument("stamps.json"),
              R"([{"label":"a\/b","when":1.5},{"label":"c","when":2,"note":"n"}])");
    const auto loaded = JSONFileStore::load<std::vector<Stamp>>("stamps.json");
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)[0].label, "a/b");
    EXPECT_FALSE((*loaded)[0].note);
    EXPECT_EQ((*loaded)[1].note, "n");
}

TEST_F(JSONFileStoreTest, DocumentsAreAcceptedWholeOrNotAtAll) {
    struct Case {
        const char* text;
        std::optional<size_t> count;
    };
    // count is the element count a successful load must give, while nullopt means load must return
    // nothing; the last case is valid JSON but an object where a list is expected.
    const Case cases[] = {
        {"[]", 0},
        {R"([{"label":"x","when":1}])", 1},
        {"[", std::nullopt},
        {"not json", std::nullopt},
        {R"([{"label":"x","when":1},{"label":"y"}])", std::nullopt},        // missing key in one element
        {R"([{"label":"x","when":1},{"label":2,"when":1}])", std::nullopt},  // wrong type in one element
        {R"({"label":"x","when":1})", std::nullopt},
    };
    for (const Case& c : cases) {
        writeDocument("stamps.json", c.text);
        const auto loaded = JSONFileStore::load<std::vector<Stamp>>("stamps.json");
        ASSERT_EQ(loaded.has_value(), c.count.has_value()) << c.text;
        if (loaded) {
            EXPECT_EQ(loaded->size(), *c.count) << c.text;
        }
    }
    // A file that does not exist also loads as nothing.
    EXPECT_FALSE(JSONFileStore::load<std::vector<Stamp>>("absent.json"));
}

TEST_F(JSONFileStoreTest, AnUnencodableValueLeavesTheOldDocument) {
    JSONFileStore::save(std::vector<Stamp>{{"ok", 1, std::nullopt}}, "stamps.json");
    // NaN has no JSON form, so encoding fails and the first document must stay as it was.
    JSONFileStore::save(std::vector<Stamp>{{"bad", std::nan(""), std::nullopt}}, "stamps.json");
    EXPECT_EQ(readDocument("stamps.json"), R"([{"label":"ok","when":1}])");
}

// Whatever cannot be read back is kept before it is replaced, once per
// damaged version; a readable or absent document leaves no copy.
TEST_F(JSONFileStoreTest, ADamagedDocumentIsKeptBesideItBeforeItIsReplaced) {
    // Gathers the contents of every kept copy, which are named after the document followed by
    // ".damaged-" and a suffix.
    const auto copies = [] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(JSONFileStore::folder())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("stamps.json.damaged-")) found.push_back(test::readFile(entry.path()));
        }
        return found;
    };
    const std::vector<Stamp> value = {{"new", 2, std::nullopt}};
    const std::string saved = R"([{"label":"new","when":2}])";

    // save returns the kept copy's path, or nothing when it made no copy.
    EXPECT_FALSE(JSONFileStore::save(value, "stamps.json"));  // absent: nothing to keep
    EXPECT_FALSE(JSONFileStore::save(value, "stamps.json"));  // readable: nothing to keep
    EXPECT_TRUE(copies().empty());

    // One input that does not parse and one that parses but does not decode; both count as
    // damaged.
    for (const std::string& damaged : {std::string(R"([{"label":"a","when":1},])"),  // trailing comma
                                      std::string(R"([{"label":"a"}])")}) {         // valid JSON, wrong record
        writeDocument("stamps.json", damaged);
        const auto kept = JSONFileStore::save(value, "stamps.json");
        ASSERT_TRUE(kept) << damaged;
        // The copy holds the damaged bytes exactly, and the document itself now holds the new
        // value.
        EXPECT_EQ(test::readFile(*kept), damaged);
        EXPECT_EQ(readDocument("stamps.json"), saved);
    }
    // Two different damaged versions give two copies.
    EXPECT_EQ(copies().size(), 2u);

    // A save whose write failed leaves the damaged document; the next save
    // must not keep a second copy of the same bytes.
    writeDocument("stamps.json", "[");
    // This first save keeps a copy of "[" and replaces it, so writing "[" again brings back bytes
    // that are already kept. The second save therefore makes no new copy, and the count goes to
    // three, not four.
    const auto first = JSONFileStore::save(value, "stamps.json");
    writeDocument("stamps.json", "[");
    EXPECT_FALSE(JSONFileStore::save(value, "stamps.json"));
    EXPECT_EQ(copies().size(), 3u);
    EXPECT_TRUE(first);
}

}  // namespace
}  // namespace tessvane
