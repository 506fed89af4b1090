#include "storage/StorageTestSupport.h"

namespace tessvane {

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
        return Stamp{requireString(json, "label"), requireNumber(json, "when"), optionalString(json, "note")};
    }
};

namespace {

using JSONFileStoreTest = test::StorageTest;

TEST_F(JSONFileStoreTest, SaveCreatesTheFolderAndWritesCompactJson) {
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
    EXPECT_FALSE(JSONFileStore::load<std::vector<Stamp>>("absent.json"));
}

TEST_F(JSONFileStoreTest, AnUnencodableValueLeavesTheOldDocument) {
    JSONFileStore::save(std::vector<Stamp>{{"ok", 1, std::nullopt}}, "stamps.json");
    JSONFileStore::save(std::vector<Stamp>{{"bad", std::nan(""), std::nullopt}}, "stamps.json");
    EXPECT_EQ(readDocument("stamps.json"), R"([{"label":"ok","when":1}])");
}

}  // namespace
}  // namespace tessvane
