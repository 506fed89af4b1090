/*
 * Exercises LocalAPIRequestReader, which is fed an HTTP request in pieces, answers needMore until
 * it can decide, and hands over the parsed LocalAPIRequest through takeRequest once it reports
 * Outcome::request. The read helper drives one reader at a chosen chunk size and can end the
 * peer's side with finish. Each rule is checked at several chunk sizes, so it must hold whether
 * bytes arrive one at a time or all at once. The cases cover Content-Length parsing, the 8 MiB
 * body and 1 MiB header caps, a peer that stops early, and how the request line, header fields and
 * query string are split.
 */
#include "app/core/LocalAPIRequestReader.h"

#include <gtest/gtest.h>

#include <string>

namespace tessvane {
namespace {

using Outcome = LocalAPIRequestReader::Outcome;

// The last outcome of one read, with the request filled in only when that outcome was request.
struct Read {
    Outcome outcome;
    LocalAPIRequest request;
};

// Feeds the bytes in chunks of `chunk`, then reports the peer's end when
// asked to.
Read read(const std::string& bytes, std::size_t chunk = 7, bool peerEnds = false) {
    LocalAPIRequestReader reader;
    Outcome outcome = Outcome::needMore;
    // Feeding stops as soon as the reader decides, so bytes after a complete request are never
    // offered. For example, 10 bytes at chunk 7 are fed as [0,7) then [7,10), because substr
    // clamps the last piece.
    for (std::size_t at = 0; at < bytes.size() && outcome == Outcome::needMore; at += chunk) {
        outcome = reader.feed(std::string_view(bytes).substr(at, chunk));
    }
    // finish replaces whatever feed reported, even request, so a complete request must still read
    // as request once the peer ends.
    if (peerEnds) outcome = reader.finish();
    // takeRequest is called only after a request outcome; every other outcome pairs with an empty
    // request.
    return {outcome, outcome == Outcome::request ? reader.takeRequest() : LocalAPIRequest{}};
}

TEST(LocalAPIRequestReader, HeaderAndLengthRules) {
    const struct {
        const char* name;
        std::string bytes;
        bool peerEnds;
        Outcome outcome;
        std::string body;
    } cases[] = {
        {"no length: body bytes ignored", "POST /v1/x HTTP/1.1\r\nHost: a\r\n\r\nabc", false, Outcome::request, ""},
        {"length not a number reads as 0", "POST /x HTTP/1.1\r\nContent-Length: 12abc\r\n\r\nabc", false,
         Outcome::request, ""},
        {"negative length", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false, Outcome::malformed, ""},
        {"spaces around colon and value", "POST /x HTTP/1.1\r\nContent-Length :  3 \r\n\r\nabcdef", false,
         Outcome::request, "abc"},
        {"plus sign", "POST /x HTTP/1.1\r\ncontent-length: +2\r\n\r\nab", false, Outcome::request, "ab"},
        {"no version", "GET /v1/status\r\n\r\n", false, Outcome::request, ""},
        {"method alone", "GET\r\n\r\n", false, Outcome::malformed, ""},
        {"method alone among spaces", " GET  \r\n\r\n", false, Outcome::malformed, ""},
        {"peer ends before the blank line", "GET /v1/status HTTP/1.1\r\n", true, Outcome::malformed, ""},
        {"peer ends inside the body", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", true, Outcome::malformed,
         ""},
        {"peer ends once the body is complete", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", true,
         Outcome::request, "ab"},
        {"header not UTF-8", "GET /v1/st\xff HTTP/1.1\r\n\r\n", false, Outcome::malformed, ""},
        {"length over 8 MiB refused at the header", "POST /x HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n", false,
         Outcome::payloadTooLarge, ""},
        {"length beyond 64 bits is too large", "POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\nab",
         false, Outcome::payloadTooLarge, ""},
        {"negative length beyond 64 bits", "POST /x HTTP/1.1\r\nContent-Length: -99999999999999999999\r\n\r\n",
         false, Outcome::malformed, ""},
        {"length sent twice alike", "POST /x HTTP/1.1\r\nContent-Length: 2\r\ncontent-length:2\r\n\r\nabc", false,
         Outcome::request, "ab"},
        {"lengths that differ", "POST /x HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false,
         Outcome::malformed, ""},
    };
    // SCOPED_TRACE names the failing case, because one loop checks all the table rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Chunk 1 splits every line byte by byte, 7 cuts across separators, and 65536 delivers
        // each case in a single feed.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
            const Read result = read(c.bytes, chunk, c.peerEnds);
            EXPECT_EQ(result.outcome, c.outcome) << "chunk " << chunk;
            // The body is compared only for accepted requests; refused ones have nothing to take.
            if (c.outcome == Outcome::request) {
                EXPECT_EQ(result.request.body, c.body);
            }
        }
    }
}

// 8,388,608 bytes is exactly 8 MiB and must pass, while the table refuses 8,388,609 at the header.
TEST(LocalAPIRequestReader, BodyOfExactlyTheLimitIsAccepted) {
    const std::string body(8'388'608, 'x');
    const Read result = read("POST /x HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n" + body, 65536);
    ASSERT_EQ(result.outcome, Outcome::request);
    EXPECT_EQ(result.request.body.size(), body.size());
}

TEST(LocalAPIRequestReader, HeaderBlockIsCappedAtOneMebibyte) {
    // With the request line prefix, the 1,048,576 filler bytes exceed the cap before any blank
    // line arrives, so the reader gives up rather than wait.
    std::string header = "GET /x HTTP/1.1\r\nX-Filler: " + std::string(1'048'576, 'a');
    EXPECT_EQ(read(header, 65536).outcome, Outcome::malformed);
    // A chunk that completes the header but takes it over the cap still fails.
    EXPECT_EQ(read(header + "\r\n\r\n", 2'000'000).outcome, Outcome::malformed);
    // The same shape with 1,000 filler bytes stays far under the cap and is accepted.
    EXPECT_EQ(read("GET /x HTTP/1.1\r\nX-Filler: " + std::string(1000, 'a') + "\r\n\r\n", 2'000'000).outcome,
              Outcome::request);
}

// The method keeps its case and the path keeps its doubled slash. In the query, empty pairs from
// "&&" are skipped, "%41" decodes to "A", a key without "=" gets an empty value, only the first
// "=" splits, "+" stays literal and a bad escape stays raw. Header names are lower-cased, a line
// without a colon is dropped, and the two Authorization lines are joined with ", ".
TEST(LocalAPIRequestReader, RequestLineHeadersAndQuery) {
    const Read result = read(
        "get //v1/profiles?x=1&&y=%41&z&k=a=b&p=+&=w&bad=%zz HTTP/1.1\r\nAUTHORIZATION:Bearer t\r\n"
        "Authorization: Bearer u\r\nNoColonLine\r\n\r\n");
    ASSERT_EQ(result.outcome, Outcome::request);
    EXPECT_EQ(result.request.method, "get");
    EXPECT_EQ(result.request.path, "//v1/profiles");
    const std::map<std::string, std::string> query = {{"x", "1"}, {"y", "A"}, {"z", ""},       {"k", "a=b"},
                                                      {"p", "+"}, {"w", ""},  {"bad", "%zz"}};
    EXPECT_EQ(result.request.query, query);
    // A repeated field keeps all its values, in order.
    EXPECT_EQ(result.request.headers, (std::map<std::string, std::string>{{"authorization", "Bearer t, Bearer u"}}));
}

}  // namespace
}  // namespace tessvane
