/*
 * Turns pixel rows and palettes into PNG bytes. Row filtering goes through apply: a runtime filter
 * is dispatched to a template that handles each row in three parts. The first bpp bytes are
 * filtered scalar, because they have no left neighbour. An SSE2 loop takes sixteen bytes at a time
 * where it is available, and a scalar tail finishes the row. zlibCompress deflates in slices and
 * checks the stop between them. Chunks are framed with a big-endian length and a CRC.
 * writeIndexedPNG puts these together in file order: signature and IHDR, then optional iCCP, then
 * PLTE, optional tRNS, IDAT and IEND.
 */
#include "engine/owners/ZlibOwners.h"
#include "engine/encode/PNGWriter.h"

#include "engine/ImageProcessingError.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tessvane::PNGWriter {
namespace {

// Above this much raw data level 9 costs far more time than it saves bytes.
constexpr std::size_t kLevel9Limit = 2'097'152;
// Input handed to deflate between two looks at the stop: a few
// milliseconds of work at level 6.
constexpr std::size_t kDeflateSlice = 1 << 20;
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
constexpr std::size_t kMaxPaletteEntries = 256;
constexpr std::string_view kICCProfileName = "ICC profile";

const Bytef* asBytes(const void* data) {
    return static_cast<const Bytef*>(data);
}

// Reads the byte as two's complement and returns its distance from zero: 250 (−6) gives 6, 127
// gives 127, and 128 stays 128.
std::uint8_t magnitude(std::uint8_t value) {
    return static_cast<std::uint8_t>(value < 128 ? value : 256 - value);
}

// Ties favour a, then b. For a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so pa loses to pc and pb
// loses to pc, giving c=15.
std::uint8_t paethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// a: left, b: above, c: above-left, all from unfiltered rows.
template <Filter kFilter>
std::uint8_t predict(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    // The predictors are computed in int, so the average cannot overflow: (200+100)>>1 = 150.
    if constexpr (kFilter == Filter::none) return 0;
    if constexpr (kFilter == Filter::sub) return a;
    if constexpr (kFilter == Filter::up) return b;
    if constexpr (kFilter == Filter::average) return static_cast<std::uint8_t>((a + b) >> 1);
    if constexpr (kFilter == Filter::paeth) return paethPredictor(a, b, c);
}

// Left neighbours before the row start read as 0, as PNG requires. The subtraction wraps modulo
// 256, which is exactly what the decoder undoes.
template <Filter kFilter>
std::uint64_t filterScalar(const std::uint8_t* row, const std::uint8_t* previous, std::size_t begin,
                           std::size_t end, std::size_t bpp, std::uint8_t* out) {
    std::uint64_t cost = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint8_t a = i >= bpp ? row[i - bpp] : 0;
        const std::uint8_t c = i >= bpp ? previous[i - bpp] : 0;
        const auto value = static_cast<std::uint8_t>(row[i] - predict<kFilter>(a, previous[i], c));
        out[i] = value;
        cost += magnitude(value);
    }
    return cost;
}

#if defined(__SSE2__) && defined(__x86_64__)

__m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Bitwise select: takes ifSet where mask bits are 1 and ifClear where they are 0. The compare
// results are all-ones or all-zeros per lane.
__m128i blend(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// Lanes hold values within ±510, so negation never overflows 16 bits.
__m128i abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Paeth on eight 16-bit lanes holding byte values: with p = a + b − c,
// |p − a| = |b − c|, |p − b| = |a − c| and |p − c| = |(b − c) + (a − c)|.
__m128i paeth16(__m128i a, __m128i b, __m128i c) {
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(bc);
    const __m128i pb = abs16(ac);
    const __m128i pc = abs16(_mm_add_epi16(bc, ac));
    // a is kept only when pa ≤ pb and pa ≤ pc, and b is kept when pb ≤ pc. This matches the tie
    // order of the scalar paethPredictor, so both paths give the same bytes.
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i chooseC = _mm_cmpgt_epi16(pb, pc);
    return blend(notA, blend(chooseC, c, b), a);
}

template <Filter kFilter>
__m128i predictWide(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    if constexpr (kFilter == Filter::none) return zero;
    if constexpr (kFilter == Filter::sub) return a;
    if constexpr (kFilter == Filter::up) return b;
    // Example: a=3, b=4 averages up to 4, and (3 xor 4) & 1 = 1, which gives 3, the floor of 3.5.
    if constexpr (kFilter == Filter::average) {
        // _mm_avg_epu8 rounds up; take the carry bit back off for the floor.
        return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    }
    if constexpr (kFilter == Filter::paeth) {
        // Widened to 16-bit lanes because the differences range beyond a byte. The picks are
        // original bytes 0..255, so the saturating pack returns them unchanged.
        const __m128i low =
            paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i high =
            paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        return _mm_packus_epi16(low, high);
    }
}

// Filters [begin, end) sixteen bytes at a time; begin >= bpp, so every left
// neighbour lies inside the row. Returns where the scalar tail starts.
template <Filter kFilter>
std::size_t filterVector(const std::uint8_t* row, const std::uint8_t* previous, std::size_t begin,
                         std::size_t end, std::size_t bpp, std::uint8_t* out, std::uint64_t& cost) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    std::size_t i = begin;
    // Stops before a partial block. Since begin ≥ bpp, the loads at i − bpp stay inside row and
    // previous.
    for (; i + 16 <= end; i += 16) {
        const __m128i x = load(row + i);
        const __m128i a = load(row + i - bpp);
        const __m128i b = load(previous + i);
        const __m128i c = load(previous + i - bpp);
        const __m128i value = _mm_sub_epi8(x, predictWide<kFilter>(a, b, c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), value);
        // The signed magnitude of v as an unsigned byte is min(v, −v).
        const __m128i magnitudes = _mm_min_epu8(value, _mm_sub_epi8(zero, value));
        // The sum of absolute differences against zero adds each 8-byte half into its own 64-bit
        // lane. These lanes cannot overflow for any row length that fits in memory.
        sums = _mm_add_epi64(sums, _mm_sad_epu8(magnitudes, zero));
    }
    // Folds the two 64-bit halves into the caller's running cost.
    cost += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    return i;
}

#endif

template <Filter kFilter>
std::uint64_t applyFilter(const std::uint8_t* row, const std::uint8_t* previous, std::size_t count,
                          std::size_t bpp, std::uint8_t* out) {
    // Example: count 2 with bpp 3 gives head 2, so the whole row goes scalar and the vector loop
    // sees an empty range.
    const std::size_t head = bpp < count ? bpp : count;
    std::uint64_t cost = filterScalar<kFilter>(row, previous, 0, head, bpp, out);
    std::size_t tail = head;
#if defined(__SSE2__) && defined(__x86_64__)
    // Without SSE2, tail stays at head and the scalar pass covers everything after the first
    // pixel.
    tail = filterVector<kFilter>(row, previous, head, count, bpp, out, cost);
#endif
    return cost + filterScalar<kFilter>(row, previous, tail, count, bpp, out);
}

std::string_view asView(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Each case instantiates its own loop, so the predictor is fixed at compile time rather than
// chosen per byte.
std::uint64_t apply(Filter filter, const std::uint8_t* row, const std::uint8_t* previous, std::size_t count,
                    std::size_t bpp, std::uint8_t* out) {
    switch (filter) {
        case Filter::none:
            return applyFilter<Filter::none>(row, previous, count, bpp, out);
        case Filter::sub:
            return applyFilter<Filter::sub>(row, previous, count, bpp, out);
        case Filter::up:
            return applyFilter<Filter::up>(row, previous, count, bpp, out);
        case Filter::average:
            return applyFilter<Filter::average>(row, previous, count, bpp, out);
        case Filter::paeth:
            return applyFilter<Filter::paeth>(row, previous, count, bpp, out);
    }
    throw std::invalid_argument("unknown PNG filter");
}

std::string zlibCompress(std::string_view data, const CallOptions& options) {
    const auto inputLength = static_cast<uLong>(data.size());
    // Sized by compressBound for the whole input, so one output buffer holds every slice's output.
    std::string output(compressBound(inputLength), '\0');
    // Example: exactly 2,097,152 bytes uses level 9, and one byte more uses level 6.
    const int level = data.size() <= kLevel9Limit ? 9 : 6;
    zlib::Deflater deflater(level);
    z_stream& stream = deflater.stream;
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    // Fed a slice at a time so that a stop is seen between slices. deflate
    // holds back what it cannot yet decide (Z_NO_FLUSH), so the bytes are
    // those of a single call whatever the slicing.
    std::size_t offset = 0;
    int status = Z_OK;
    // Ends once the Z_FINISH call returns Z_STREAM_END. Empty input takes a single pass with a
    // zero-length slice that is also the last.
    while (status == Z_OK) {
        options.throwIfStopped();
        const std::size_t slice = std::min(kDeflateSlice, data.size() - offset);
        stream.next_in = const_cast<Bytef*>(asBytes(data.data() + offset));
        stream.avail_in = static_cast<uInt>(slice);
        offset += slice;
        const bool last = offset == data.size();
        status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
        // With output room for the whole stream, each non-final slice must be consumed completely.
        // Leftover input or Z_BUF_ERROR is treated as failure.
        if (status == Z_BUF_ERROR || (!last && stream.avail_in != 0)) throw ZlibError();
        // Empty input reports 1.0 instead of dividing by zero.
        options.reportProgress(data.empty() ? 1.0 : static_cast<double>(offset) / static_cast<double>(data.size()));
    }
    if (status != Z_STREAM_END) throw ZlibError();
    // Shrinks the buffer from the compressBound size to the bytes deflate actually wrote.
    output.resize(stream.total_out);
    return output;
}

// Most significant byte first, as PNG stores integers: 13 becomes 00 00 00 0D.
void appendUInt32BE(std::string& buffer, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    buffer.append(bytes, 4);
}

// Layout: 4-byte payload length, type, payload, then a CRC that covers the type and payload but
// not the length.
void appendPNGChunk(std::string& buffer, std::string_view type, std::string_view payload) {
    if (type.size() != 4) throw std::invalid_argument("PNG chunk type must be four bytes");
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("PNG chunk payload too large");
    }
    appendUInt32BE(buffer, static_cast<std::uint32_t>(payload.size()));
    buffer.append(type);
    buffer.append(payload);
    uLong crc = crc32_z(0, asBytes(type.data()), type.size());
    // zlib answers a null buffer with the initial value, not the running CRC.
    if (!payload.empty()) crc = crc32_z(crc, asBytes(payload.data()), payload.size());
    appendUInt32BE(buffer, static_cast<std::uint32_t>(crc));
}

// No chunk is written for a missing or empty profile. The payload is the profile name, a NUL, a
// compression-method byte of 0, and the zlib stream.
void appendICCProfileIfPresent(std::string& buffer, const std::optional<std::vector<std::uint8_t>>& icc) {
    if (!icc || icc->empty()) return;
    std::string payload(kICCProfileName);
    payload.push_back('\0');  // name terminator
    payload.push_back('\0');  // compression method: zlib
    payload += zlibCompress(asView(*icc));
    appendPNGChunk(buffer, "iCCP", payload);
}

void appendHeader(std::string& buffer, int width, int height, std::uint8_t colorType) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("PNG dimensions must be positive");
    std::string header;
    // IHDR payload is 13 bytes: width, height, then five single bytes.
    appendUInt32BE(header, static_cast<std::uint32_t>(width));
    appendUInt32BE(header, static_cast<std::uint32_t>(height));
    // Bit depth 8, then compression, filter method and interlace all 0.
    header.append({'\x08', static_cast<char>(colorType), '\0', '\0', '\0'});
    // The signature is written here, so this must be the first thing appended to an empty buffer.
    buffer.append(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
    appendPNGChunk(buffer, "IHDR", header);
}

std::string writeIndexedPNG(int width, int height, const std::vector<std::uint8_t>& indices,
                            const std::vector<PaletteEntry>& palette,
                            const std::optional<std::vector<std::uint8_t>>& iccProfile,
                            const CallOptions& options) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("PNG dimensions must be positive");
    const auto rowLength = static_cast<std::size_t>(width);
    const auto rowCount = static_cast<std::size_t>(height);
    // Extra indices beyond width × height are ignored.
    if (indices.size() < rowLength * rowCount) throw std::invalid_argument("fewer indices than pixels");
    if (palette.empty() || palette.size() > kMaxPaletteEntries) {
        throw std::invalid_argument("palette must hold 1 to 256 entries");
    }

    // Each row takes rowLength + 1 bytes. Example: width 3 and height 2 give 8 bytes, with the
    // second row's filter byte at offset 4.
    std::string raw((rowLength + 1) * rowCount, '\0');
    for (std::size_t y = 0; y < rowCount; ++y) {
        // The leading byte stays 0: filter none suits index data, whose
        // neighbours do not predict each other numerically.
        std::memcpy(raw.data() + y * (rowLength + 1) + 1, indices.data() + y * rowLength, rowLength);
    }
    const std::string compressed = zlibCompress(raw, options);
    raw = {};

    std::string plte;
    std::string trns;
    // tRNS is written only when some entry has alpha below 255. It then carries one alpha per
    // palette entry, trailing 255s included.
    bool translucent = false;
    for (const PaletteEntry& entry : palette) {
        plte.append({static_cast<char>(entry.r), static_cast<char>(entry.g), static_cast<char>(entry.b)});
        trns.push_back(static_cast<char>(entry.a));
        translucent = translucent || entry.a < 255;
    }

    std::string png;
    // Capacity estimate: signature, five chunk frames of 12 bytes, the 13-byte IHDR, palette data,
    // compressed pixels, and the profile size plus 64 when a profile is present.
    png.reserve(sizeof kSignature + 5 * kChunkOverhead + 13 + plte.size() + trns.size() + compressed.size() +
                (iccProfile ? iccProfile->size() + 64 : 0));
    // Order follows PNG's rules: iCCP before PLTE, and tRNS after PLTE but before IDAT.
    appendHeader(png, width, height, kColorTypeIndexed);
    appendICCProfileIfPresent(png, iccProfile);
    appendPNGChunk(png, "PLTE", plte);
    if (translucent) appendPNGChunk(png, "tRNS", trns);
    appendPNGChunk(png, "IDAT", compressed);
    appendPNGChunk(png, "IEND", {});
    return png;
}

}  // namespace tessvane::PNGWriter
