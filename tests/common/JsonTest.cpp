#include "common/Json.h"
#include "common/Uuid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessvane {
namespace {

TEST(Json, CompactOutputEscapesSolidusAndKeepsFieldOrder) {
    Json object = Json::object();
    object["zeta"] = "file:///tmp/a b/";
    // 80.0 is written as 80, with no fraction, while 72.5 keeps its fraction.
    object["alpha"] = 80.0;
    object["half"] = 72.5;
    object["flag"] = false;
    object["list"] = Json::array({1, "x\"y\n"});
    EXPECT_EQ(toCompactJson(object),
              R"({"zeta":"file:\/\/\/tmp\/a b\/","alpha":80,"half":72.5,"flag":false,"list":[1,"x\"y\n"]})");
}

TEST(Json, BytesThatAreNotUtf8BecomeEscapedLoneSurrogates) {
    struct Case {
        std::string raw;
        std::string written;
    };
    const Case cases[] = {
        {"caf\xe9.png", "\"caf\\udce9.png\""},               // Latin-1 name
        {"été.png", "\"été.png\""},                             // valid UTF-8 stays as it is
        {"a\xc3", "\"a\\udcc3\""},                            // sequence cut short
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},                    // overlong "/"
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},          // encoded surrogate
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toCompactJson(Json(c.raw)), c.written);
        // The pretty writer must apply the same escaping to values nested inside arrays and
        // objects.
        const std::string pretty = toPrettySortedJson(Json::array({Json::object({{"path", c.raw}})}));
        EXPECT_NE(pretty.find(c.written), std::string::npos);
    }
}

TEST(Json, NonFiniteNumbersCannotBeEncoded) {
    Json object = Json::object();
    object["q"] = std::numeric_limits<double>::quiet_NaN();
    // JSON has no token for NaN or infinity, so both writers throw rather than emit text.
    EXPECT_THROW(toCompactJson(object), JsonCodingError);
    object["q"] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(toPrettySortedJson(object), JsonCodingError);
}

TEST(Json, PrettyOutputSortsKeysAndSpacesColons) {
    Json object = Json::object();
    object["path"] = "/a.png";
    object["error"] = "x";
    object["originalSizeBytes"] = 12;
    const Json array = Json::array({object});
    EXPECT_EQ(toPrettySortedJson(array),
              "[\n"
              "  {\n"
              "    \"error\" : \"x\",\n"
              "    \"originalSizeBytes\" : 12,\n"
              "    \"path\" : \"\\/a.png\"\n"
              "  }\n"
              "]");
}

TEST(Json, ParseAcceptsBothSolidusFormsAndRejectsBrokenDocuments) {
    const auto escaped = parseJson(R"(["a\/b","a/b"])");
    ASSERT_TRUE(escaped);
    // The escaped and the plain solidus decode to the same string.
    EXPECT_EQ((*escaped)[0], (*escaped)[1]);
    // Rejected: an unclosed array, empty input, a trailing comma, text after the value, and a
    // string holding a byte that is not UTF-8.
    for (const char* broken : {"[", "", "[1,]", "{\"a\":1} x", "\"\xff\""}) {
        EXPECT_FALSE(parseJson(broken)) << broken;
    }
}

TEST(Json, DatesAreSecondsSince2001AndRoundTrip) {
    using namespace std::chrono;
    // This instant is the reference date itself, so it converts to 0.
    const auto reference = system_clock::time_point(seconds(978307200));
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(reference), 0.0);
    const auto now = system_clock::now();
    // A round trip through a double in JSON text may lose at most one microsecond.
    const double stored = *parseJson(toCompactJson(Json(secondsSinceReferenceDate(now))))->get_ptr<const double*>();
    EXPECT_LE(std::abs(duration_cast<microseconds>(dateFromSecondsSinceReferenceDate(stored) - now).count()), 1);
}

TEST(Uuid, RandomIdentifiersAreUpperCaseVersion4AndParseBack) {
    const Uuid a = Uuid::random();
    const std::string text = a.toString();
    ASSERT_EQ(text.size(), 36u);
    // Position 14 holds the version digit, which is 4 for random identifiers.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(Uuid::parse(text), a);
    EXPECT_NE(Uuid::random(), a);

    // Lower-case input is accepted and written back in upper case.
    const auto lower = Uuid::parse("0da49d8c-cb9f-4587-8321-7c137df5eeee");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->toString(), "0DA49D8C-CB9F-4587-8321-7C137DF5EEEE");
    // Rejected: empty text, one digit short, a wrong separator, and a digit that is not hex.
    for (const char* bad : {"", "0DA49D8C-CB9F-4587-8321-7C137DF5EEE", "0DA49D8CXCB9F-4587-8321-7C137DF5EEEE",
                            "0DA49D8C-CB9F-4587-8321-7C137DF5EEEG"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}

}  // namespace
}  // namespace tessvane
