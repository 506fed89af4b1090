/*
 * Tests PNGWriter's building blocks and its indexed files: filter bytes and their cost, chunk
 * framing, zlib output levels, and full palette PNGs checked by chunk, by decoding and by
 * pngcheck. This file's readChunks checks the signature, every CRC and that nothing trails the
 * last chunk, so every test that calls chunkTypes or readChunks also checks the framing. Filter
 * results are held to hand-computed bytes and to a byte-by-byte reference; compression output is
 * held to zlib's compress2 at the level expected for the input size.
 */
#include "engine/encode/PNGWriter.h"
#include "engine/SourceFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
    std::string type;
    std::string data;
};

std::uint32_t readUInt32BE(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(
        static_cast<std::uint8_t>(bytes[at]) << 24 | static_cast<std::uint8_t>(bytes[at + 1]) << 16 |
        static_cast<std::uint8_t>(bytes[at + 2]) << 8 | static_cast<std::uint8_t>(bytes[at + 3]));
}

// Splits a PNG file into its chunks, checking signature, lengths and CRCs.
std::vector<Chunk> readChunks(const std::string& png) {
    std::vector<Chunk> chunks;
    EXPECT_EQ(png.substr(0, 8), std::string(reinterpret_cast<const char*>(PNGWriter::kSignature), 8));
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = readUInt32BE(png, at);
        // A length running past the end stops the loop, and the check after the loop then reports
        // the leftover bytes.
        if (at + 12 + length > png.size()) break;
        Chunk chunk{png.substr(at + 4, 4), png.substr(at + 8, length)};
        const std::string typeAndData = png.substr(at + 4, 4 + length);
        // The CRC covers type and data but not the length field, hence the substring starting at
        // the type.
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()),
                               static_cast<uInt>(typeAndData.size()));
        EXPECT_EQ(readUInt32BE(png, at + 8 + length), crc) << "CRC of " << chunk.type;
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size()) << "trailing bytes after the last chunk";
    return chunks;
}

std::vector<std::string> chunkTypes(const std::string& png) {
    std::vector<std::string> types;
    for (const Chunk& chunk : readChunks(png)) types.push_back(chunk.type);
    return types;
}

const Chunk* findChunk(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const Chunk& chunk : chunks) {
        if (chunk.type == type) return &chunk;
    }
    return nullptr;
}

std::string inflateAll(const std::string& compressed) {
    z_stream stream{};
    EXPECT_EQ(inflateInit(&stream), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string output;
    char buffer[65536];
    int status = Z_OK;
    // inflate returns Z_OK while more output remains; the loop ends on Z_STREAM_END or an error,
    // and only the former passes.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        // Appends just what this pass wrote, which is the buffer size minus the unused avail_out.
        output.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&stream);
    return output;
}

// A thin wrapper so tests can omit the profile, which defaults to none.
std::string writeIndexed(int width, int height, const Bytes& indices,
                         const std::vector<PaletteEntry>& palette,
                         const std::optional<Bytes>& icc = std::nullopt) {
    return PNGWriter::writeIndexedPNG(width, height, indices, palette, icc);
}

std::string asString(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// ---- Filters ----

struct FilterCase {
    PNGWriter::Filter filter;
    Bytes expected;
    // Cost counts each output byte v as v below 128 and 256 − v otherwise, e.g. 236 counts 20, so
    // up costs 20 + 10 + 50 + 59 = 139.
    std::uint64_t cost;
};

TEST(PNGWriterFilters, MatchHandComputedBytes) {
    // Position 1 ties pa with pc (paeth must take a = 30, not c = 50),
    // position 2 ties pb with pc (take b = 40, not c = 60); position 3 has an
    // odd a + b for average; up at position 0 wraps below zero.
    const Bytes row = {30, 70, 90, 100};
    const Bytes previous = {50, 60, 40, 41};
    const FilterCase cases[] = {
        {PNGWriter::Filter::none, {30, 70, 90, 100}, 290},
        {PNGWriter::Filter::sub, {30, 40, 20, 10}, 100},
        {PNGWriter::Filter::up, {236, 10, 50, 59}, 139},
        {PNGWriter::Filter::average, {5, 25, 35, 35}, 100},
        {PNGWriter::Filter::paeth, {236, 40, 50, 10}, 120},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.filter));
        Bytes out(row.size());
        // With one byte per pixel the left neighbour a is the previous byte of the same row and c
        // the previous byte above.
        EXPECT_EQ(PNGWriter::apply(c.filter, row.data(), previous.data(), row.size(), 1, out.data()), c.cost);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(PNGWriterFilters, CostCountsHighBytesAsNegative) {
    // With four bytes per pixel and four bytes in the row no byte has a left neighbour; filter
    // none keeps the bytes, costing 128, 127, 1 and 127.
    const Bytes row = {128, 129, 255, 127};
    const Bytes zeros(row.size(), 0);
    Bytes out(row.size());
    EXPECT_EQ(PNGWriter::apply(PNGWriter::Filter::none, row.data(), zeros.data(), row.size(), 4, out.data()),
              128u + 127u + 1u + 127u);
}

// Byte-by-byte definition of the filters, to hold the wide fast path to.
std::uint8_t referencePrediction(PNGWriter::Filter filter, int a, int b, int c) {
    switch (filter) {
        case PNGWriter::Filter::none:
            return 0;
        case PNGWriter::Filter::sub:
            return static_cast<std::uint8_t>(a);
        case PNGWriter::Filter::up:
            return static_cast<std::uint8_t>(b);
        case PNGWriter::Filter::average:
            // Integer division floors the average, e.g. (90 + 41) / 2 = 65.
            return static_cast<std::uint8_t>((a + b) / 2);
        case PNGWriter::Filter::paeth: {
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Ties go to a first, then b, then c, the order the hand-computed test relies on.
            return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
        }
    }
    return 0;
}

TEST(PNGWriterFilters, LongRowsAgreeWithByteByByteDefinition) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const std::size_t bpp : {1u, 3u, 4u}) {
        // Lengths of 2, 17 and 64 × bpp + 5 include a short row, an odd one and one that leaves a
        // tail past a multiple of the pixel size.
        for (const std::size_t count : {std::size_t{2}, std::size_t{17}, std::size_t{64} * bpp + 5}) {
            Bytes row(count), previous(count);
            for (std::size_t i = 0; i < count; ++i) {
                // Small steps make paeth ties frequent; a few jumps hit the wrap.
                row[i] = static_cast<std::uint8_t>(i % 9 == 0 ? byte(random) : 100 + byte(random) % 3);
                previous[i] = static_cast<std::uint8_t>(i % 7 == 0 ? byte(random) : 100 + byte(random) % 3);
            }
            for (int f = 0; f <= 4; ++f) {
                const auto filter = static_cast<PNGWriter::Filter>(f);
                SCOPED_TRACE(testing::Message() << "bpp " << bpp << " count " << count << " filter " << f);
                Bytes expected(count);
                std::uint64_t expectedCost = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    // The first bpp bytes of a row have no left neighbour, so a and c count as
                    // zero there.
                    const int a = i >= bpp ? row[i - bpp] : 0;
                    const int c = i >= bpp ? previous[i - bpp] : 0;
                    expected[i] =
                        static_cast<std::uint8_t>(row[i] - referencePrediction(filter, a, previous[i], c));
                    expectedCost += expected[i] < 128 ? expected[i] : 256 - expected[i];
                }
                Bytes out(count);
                EXPECT_EQ(PNGWriter::apply(filter, row.data(), previous.data(), count, bpp, out.data()),
                          expectedCost);
                EXPECT_EQ(out, expected);
            }
        }
    }
}

// ---- Framing and zlib ----

TEST(PNGWriterFraming, ChunkIsLengthTypePayloadCRC) {
    std::string buffer;
    // An empty chunk is 12 bytes: zero length, the type and its CRC.
    PNGWriter::appendPNGChunk(buffer, "IEND", {});
    EXPECT_EQ(buffer, std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));

    buffer.clear();
    PNGWriter::appendUInt32BE(buffer, 0x01020304);
    EXPECT_EQ(buffer, std::string("\x01\x02\x03\x04", 4));

    // Chunk types must be exactly four characters; "IDATA" has five.
    EXPECT_THROW(PNGWriter::appendPNGChunk(buffer, "IDATA", "x"), std::invalid_argument);
}

TEST(PNGWriterZlib, RoundTripsAndDropsToLevel6Above2MiB) {
    // The second header byte carries the level class: DA for 9, 9C for 6.
    const struct {
        std::size_t size;
        char levelByte;
    } cases[] = {{0, '\xDA'}, {2'097'152, '\xDA'}, {2'097'153, '\x9C'}, {5'000'000, '\x9C'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string data(c.size, '\0');
        // The pattern mixes a linear term with a slowly changing one, so the data compresses
        // without being trivial.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7) ^ (i >> 9));
        const std::string compressed = PNGWriter::zlibCompress(data);
        ASSERT_GE(compressed.size(), 2u);
        // 0x78 is the zlib header byte for deflate with a 32 KiB window.
        EXPECT_EQ(compressed[0], '\x78');
        EXPECT_EQ(compressed[1], c.levelByte);
        EXPECT_EQ(inflateAll(compressed), data);
        // Fed to deflate in slices, yet the bytes of a single call.
        uLongf length = compressBound(static_cast<uLong>(data.size()));
        std::string oneShot(length, '\0');
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(oneShot.data()), &length,
                            reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                            c.size <= 2'097'152 ? 9 : 6),
                  Z_OK);
        oneShot.resize(length);
        // Byte-for-byte equality with compress2 at the same level.
        EXPECT_EQ(compressed, oneShot);
    }
}

// ---- Indexed files ----

TEST(PNGWriterIndexed, ChunkOrderWithAndWithoutProfile) {
    const std::vector<PaletteEntry> palette = {{10, 20, 30, 255}, {40, 50, 60, 255}};
    const Bytes indices = {0, 1, 1, 0};
    EXPECT_EQ(chunkTypes(writeIndexed(2, 2, indices, palette)),
              (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    // An empty profile is treated as no profile, giving no iCCP chunk.
    EXPECT_EQ(chunkTypes(writeIndexed(2, 2, indices, palette, Bytes{})),
              (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));

    Bytes profile(600);
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i % 37);
    const std::string png = writeIndexed(2, 2, indices, palette, profile);
    EXPECT_EQ(chunkTypes(png), (std::vector<std::string>{"IHDR", "iCCP", "PLTE", "IDAT", "IEND"}));

    const std::vector<Chunk> chunks = readChunks(png);
    const std::string& iccp = findChunk(chunks, "iCCP")->data;
    ASSERT_GT(iccp.size(), 13u);
    // The iCCP data starts with the profile name, its NUL and compression method 0, then the zlib
    // stream.
    EXPECT_EQ(iccp.substr(0, 13), std::string("ICC profile\0\0", 13));
    EXPECT_EQ(inflateAll(iccp.substr(13)), asString(profile));
}

TEST(PNGWriterIndexed, HeaderAndPalette) {
    const std::vector<PaletteEntry> palette = {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}};
    const std::vector<Chunk> chunks = readChunks(writeIndexed(300, 2, Bytes(600, 2), palette));
    // The full 13-byte IHDR payload is compared, so width, height, bit depth, colour type and the
    // three method bytes are all fixed.
    EXPECT_EQ(chunks[0].data, std::string("\0\0\x01\x2C\0\0\0\x02\x08\x03\0\0\0", 13));
    // PLTE holds only RGB triplets, 9 bytes for 3 entries; alpha never goes here.
    EXPECT_EQ(findChunk(chunks, "PLTE")->data, std::string("\1\2\3\4\5\6\7\x08\x09"));
}

TEST(PNGWriterIndexed, TransparencyChunkCoversEveryEntryOnlyWhenNeeded) {
    std::vector<PaletteEntry> palette(201, PaletteEntry{9, 9, 9, 255});
    const Bytes indices = {0, 200};

    // With every entry opaque no tRNS chunk is written.
    EXPECT_EQ(findChunk(readChunks(writeIndexed(2, 1, indices, palette)), "tRNS"), nullptr);

    palette[0].a = 128;
    const std::vector<Chunk> chunks = readChunks(writeIndexed(2, 1, indices, palette));
    const Chunk* trns = findChunk(chunks, "tRNS");
    ASSERT_NE(trns, nullptr);
    // One translucent entry yields alpha for all 201 entries, the rest 255, not just the entries
    // up to the translucent one.
    ASSERT_EQ(trns->data.size(), 201u);
    EXPECT_EQ(static_cast<std::uint8_t>(trns->data[0]), 128);
    EXPECT_EQ(trns->data.substr(1), std::string(200, '\xFF'));
}

TEST(PNGWriterIndexed, SinglePixelIDATHoldsFilterByteAndIndex) {
    const std::vector<PaletteEntry> palette(6);
    const std::vector<Chunk> chunks = readChunks(writeIndexed(1, 1, {5}, palette));
    // One row of one pixel inflates to filter byte 0 followed by index 5.
    EXPECT_EQ(inflateAll(findChunk(chunks, "IDAT")->data), std::string("\0\x05", 2));
    EXPECT_EQ(chunks.back().type, "IEND");
}

TEST(PNGWriterIndexed, LibpngDecodesPaletteColoursAtEachIndex) {
    const std::vector<PaletteEntry> palette = {
        {255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 77}, {12, 34, 56, 255}, {200, 201, 202, 254}};
    const int width = 13, height = 7;
    Bytes indices(width * height);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint8_t>((i * 3 + i / 5) % 5);

    // A 300-byte profile forces an iCCP chunk, yet decoded pixels must still equal the palette
    // entries exactly.
    const std::string png = writeIndexed(width, height, indices, palette, Bytes(300, 0x42));
    const test::DecodedPng decoded = test::decodePngRGBA(png);
    ASSERT_EQ(decoded.width, width);
    ASSERT_EQ(decoded.height, height);
    Bytes expected;
    for (const std::uint8_t index : indices) {
        const PaletteEntry& entry = palette[index];
        expected.insert(expected.end(), {entry.r, entry.g, entry.b, entry.a});
    }
    EXPECT_EQ(decoded.rgba, expected);

    // The file is written to a temporary directory and checked by the external pngcheck; its
    // output is printed if it fails.
    test::TempDir dir;
    test::writeFile(dir / "indexed.png", png);
    const test::ProcessResult check =
        test::runProcess({"/usr/bin/pngcheck", "-q", (dir / "indexed.png").string()});
    EXPECT_EQ(check.exitStatus, 0) << check.standardOutput << check.standardError;
}

TEST(PNGWriterIndexed, RefusesMalformedArguments) {
    const std::vector<PaletteEntry> palette(2);
    // Rejects, in order: three indices for a 2 × 2 image, a zero width, an empty palette, and 257
    // palette entries.
    EXPECT_THROW(writeIndexed(2, 2, Bytes(3, 0), palette), std::invalid_argument);
    EXPECT_THROW(writeIndexed(0, 2, Bytes{}, palette), std::invalid_argument);
    EXPECT_THROW(writeIndexed(1, 1, {0}, {}), std::invalid_argument);
    EXPECT_THROW(writeIndexed(1, 1, {0}, std::vector<PaletteEntry>(257)), std::invalid_argument);
}

}  // namespace
}  // namespace tessvane
