#include "engine/analyze/ImageAnalyzer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessvane::ImageAnalyzer {
namespace {

constexpr double kSampleBudget = 1'200'000;
constexpr int kColorCountLimit = 16'384;
constexpr std::size_t kColorTableSize = 65'536;  // 256 KiB of 32-bit slots, four times the limit
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;  // keys use 24 bits, so never a key

// Luma is worked out in exact integer thousandths, 299 R + 587 G + 114 B:
// integers vectorise, and they add up without rounding. The luma of the
// plain double formula lies within 1e-13 of this value, so a gradient of k
// thousandths compares with the thresholds (0, 0.5, 4 and 24) exactly as the
// double gradient does, except when k sits on a threshold. Those ties are
// settled with the double formula itself (see resolveTie). The Laplacian sum
// is exact, so the noise level is the true mean rather than one rounded at
// every addition; the two agree to about 1e-13.
constexpr std::int32_t kRedWeight = 299;
constexpr std::int32_t kGreenWeight = 587;
constexpr std::int32_t kBlueWeight = 114;
constexpr std::int32_t kSmoothLow = 500;    // 0.5
constexpr std::int32_t kSmoothHigh = 4000;  // 4.0
constexpr std::int32_t kEdge = 24000;       // 24.0
constexpr std::uint32_t kRGBMask = 0x00FFFFFF;

// A grey image can never reach the colour-count limit, so for it the count
// cannot tell a photograph from a drawing. What can is how its pixels spread
// over the levels: text, interfaces, logos and icons keep most of them on a
// handful of levels (about 1 effective level for text, under 16 for
// interfaces and shaded icons), grey photographs and smooth tonal artwork
// spread them over 30 and more.
constexpr double kGraphicGreyLevels = 24;

// Pixel bytes R, G, B, A as one word with R in the low byte.
inline std::uint32_t pixelWord(const std::uint8_t* pixel) {
    return std::uint32_t{pixel[0]} | std::uint32_t{pixel[1]} << 8 | std::uint32_t{pixel[2]} << 16 |
           std::uint32_t{pixel[3]} << 24;
}

inline std::int32_t lumaThousandths(std::uint32_t word) {
    return kRedWeight * static_cast<std::int32_t>(word & 0xFF) +
           kGreenWeight * static_cast<std::int32_t>((word >> 8) & 0xFF) +
           kBlueWeight * static_cast<std::int32_t>((word >> 16) & 0xFF);
}

// The double luma, only for ties. Products come from compile-time tables so
// that no compiler can fuse them into the additions (an FMA would round
// differently).
template <int kWeight>
constexpr std::array<double, 256> channelTerms() {
    std::array<double, 256> terms{};
    for (int value = 0; value < 256; ++value) {
        terms[value] = kWeight / 1000.0 * value;
    }
    return terms;
}

constexpr std::array<double, 256> kRedTerms = channelTerms<kRedWeight>();
constexpr std::array<double, 256> kGreenTerms = channelTerms<kGreenWeight>();
constexpr std::array<double, 256> kBlueTerms = channelTerms<kBlueWeight>();

inline double lumaDouble(std::uint32_t word) {
    return kRedTerms[word & 0xFF] + kGreenTerms[(word >> 8) & 0xFF] + kBlueTerms[(word >> 16) & 0xFF];
}

// Whether the integer gradient could decide a test differently from the
// double one: it sits on a threshold, or it is zero between colours that
// differ (equal thousandths need not give bit-equal doubles).
inline bool isTie(std::int32_t gradient, std::uint32_t centre, std::uint32_t right, std::uint32_t below) {
    if (gradient == 0) {
        return (((centre ^ right) | (centre ^ below)) & kRGBMask) != 0;
    }
    return gradient == kSmoothLow || gradient == kSmoothHigh || gradient == kEdge;
}

// Counts over the samples. The Laplacian sum is in thousandths.
struct Tally {
    std::int64_t samples = 0;
    std::int64_t flat = 0;
    std::int64_t edge = 0;
    std::int64_t gradient = 0;
    std::int64_t laplacianSum = 0;
};

// Settles a tie with the double formula; the Laplacian stays exact.
inline void resolveTie(std::uint32_t centre, std::uint32_t right, std::uint32_t down, std::int32_t laplacian,
                       Tally& tally) {
    const double c = lumaDouble(centre);
    const double g = std::max(std::abs(c - lumaDouble(right)), std::abs(c - lumaDouble(down)));
    const bool edge = g >= 24.0;
    tally.flat += g == 0;
    tally.edge += edge;
    tally.gradient += g >= 0.5 && g <= 4.0;
    if (!edge) {
        tally.laplacianSum += laplacian;
    }
}

// One sample, given the words of the pixel and its four neighbours.
void measureSample(std::uint32_t centre, std::uint32_t left, std::uint32_t right, std::uint32_t up,
                   std::uint32_t down, Tally& tally) {
    const std::int32_t c = lumaThousandths(centre);
    const std::int32_t r = lumaThousandths(right);
    const std::int32_t d = lumaThousandths(down);
    const std::int32_t g = std::max(std::abs(c - r), std::abs(c - d));
    const std::int32_t laplacian = std::abs(4 * c - lumaThousandths(left) - r - lumaThousandths(up) - d);
    ++tally.samples;
    if (isTie(g, centre, right, down)) {
        resolveTie(centre, right, down, laplacian, tally);
        return;
    }
    const bool edge = g > kEdge;
    tally.flat += g == 0;
    tally.edge += edge;
    tally.gradient += g > kSmoothLow && g < kSmoothHigh;
    if (!edge) {
        tally.laplacianSum += laplacian;
    }
}

inline void measureSampleAt(const std::uint8_t* pixel, std::size_t stride, Tally& tally) {
    measureSample(pixelWord(pixel), pixelWord(pixel - 4), pixelWord(pixel + 4), pixelWord(pixel - stride),
                  pixelWord(pixel + stride), tally);
}

inline void prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

#if defined(__SSE2__)

// Four samples at a time, in 32-bit lanes.
class SampleQuad {
public:
    SampleQuad()
        : m_redBlueWeights(_mm_set1_epi32(kBlueWeight << 16 | kRedWeight)),
          m_greenWeight(_mm_set1_epi32(kGreenWeight)),
          m_byteMask(_mm_set1_epi32(0xFF)),
          m_redBlueMask(_mm_set1_epi32(0x00FF00FF)),
          m_rgbMask(_mm_set1_epi32(static_cast<int>(kRGBMask))),
          m_smoothLow(_mm_set1_epi32(kSmoothLow)),
          m_smoothHigh(_mm_set1_epi32(kSmoothHigh)),
          m_edge(_mm_set1_epi32(kEdge)) {}

    void measure(__m128i centre, __m128i left, __m128i right, __m128i up, __m128i down, Tally& tally) {
        const __m128i c = luma(centre);
        const __m128i r = luma(right);
        const __m128i d = luma(down);
        const __m128i g = max(abs(_mm_sub_epi32(c, r)), abs(_mm_sub_epi32(c, d)));
        __m128i laplacian = _mm_sub_epi32(_mm_slli_epi32(c, 2), luma(left));
        laplacian = abs(_mm_sub_epi32(_mm_sub_epi32(laplacian, r), _mm_add_epi32(luma(up), d)));

        const __m128i zero = _mm_cmpeq_epi32(g, _mm_setzero_si128());
        const __m128i centreRGB = _mm_and_si128(centre, m_rgbMask);
        const __m128i sameColours = _mm_and_si128(_mm_cmpeq_epi32(centreRGB, _mm_and_si128(right, m_rgbMask)),
                                                  _mm_cmpeq_epi32(centreRGB, _mm_and_si128(down, m_rgbMask)));
        const __m128i ties = _mm_or_si128(
            _mm_andnot_si128(sameColours, zero),
            _mm_or_si128(_mm_cmpeq_epi32(g, m_smoothLow),
                         _mm_or_si128(_mm_cmpeq_epi32(g, m_smoothHigh), _mm_cmpeq_epi32(g, m_edge))));

        // The strict comparisons already leave tie lanes out of the edge and
        // smooth counts; flat and the Laplacian need the mask.
        const __m128i edge = _mm_cmpgt_epi32(g, m_edge);
        const __m128i smooth = _mm_and_si128(_mm_cmpgt_epi32(g, m_smoothLow), _mm_cmplt_epi32(g, m_smoothHigh));
        // Masks are -1 per counted lane.
        m_flat = _mm_sub_epi32(m_flat, _mm_andnot_si128(ties, zero));
        m_edges = _mm_sub_epi32(m_edges, edge);
        m_smooth = _mm_sub_epi32(m_smooth, smooth);
        m_laplacian = _mm_add_epi32(m_laplacian, _mm_andnot_si128(_mm_or_si128(edge, ties), laplacian));
        ++m_pending;

        // Ties are put aside and settled in batches: they come at random
        // (a step of exactly 4 grey levels is common in JPEG photos), and a
        // branch per quad would be mispredicted over and over. The slot is
        // always written and only kept when the quad has a tie.
        TieQuad& slot = m_ties[m_tieCount];
        slot.centre = centre;
        slot.right = right;
        slot.down = down;
        slot.laplacian = laplacian;
        slot.lanes = _mm_movemask_ps(_mm_castsi128_ps(ties));
        m_tieCount += slot.lanes != 0;
        if (m_tieCount == kTieBatch) {
            resolveTies(tally);
        }
    }

    // The 32-bit lanes hold at most 4 × 255,000 per quad; moving them into
    // the tally every kFlushInterval quads keeps them far from overflowing.
    void flushIfDue(Tally& tally) {
        if (m_pending >= kFlushInterval) {
            flush(tally);
        }
    }

    void flush(Tally& tally) {
        resolveTies(tally);
        tally.samples += 4 * static_cast<std::int64_t>(m_pending);
        tally.flat += sum(m_flat);
        tally.edge += sum(m_edges);
        tally.gradient += sum(m_smooth);
        tally.laplacianSum += sum(m_laplacian);
        m_flat = m_edges = m_smooth = m_laplacian = _mm_setzero_si128();
        m_pending = 0;
    }

private:
    static constexpr int kFlushInterval = 1024;
    static constexpr int kTieBatch = 64;

    struct TieQuad {
        __m128i centre;
        __m128i right;
        __m128i down;
        __m128i laplacian;
        int lanes;
    };

    void resolveTies(Tally& tally) {
        for (int i = 0; i < m_tieCount; ++i) {
            const TieQuad& quad = m_ties[i];
            alignas(16) std::uint32_t centres[4];
            alignas(16) std::uint32_t rights[4];
            alignas(16) std::uint32_t downs[4];
            alignas(16) std::int32_t laplacians[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(centres), quad.centre);
            _mm_store_si128(reinterpret_cast<__m128i*>(rights), quad.right);
            _mm_store_si128(reinterpret_cast<__m128i*>(downs), quad.down);
            _mm_store_si128(reinterpret_cast<__m128i*>(laplacians), quad.laplacian);
            for (unsigned lanes = static_cast<unsigned>(quad.lanes); lanes != 0; lanes &= lanes - 1) {
                const int lane = std::countr_zero(lanes);
                resolveTie(centres[lane], rights[lane], downs[lane], laplacians[lane], tally);
            }
        }
        m_tieCount = 0;
    }

    // 299 R + 114 B from the R and B bytes read as 16-bit halves, plus 587 G.
    __m128i luma(__m128i words) const {
        const __m128i redBlue = _mm_and_si128(words, m_redBlueMask);
        const __m128i green = _mm_and_si128(_mm_srli_epi32(words, 8), m_byteMask);
        return _mm_add_epi32(_mm_madd_epi16(redBlue, m_redBlueWeights), _mm_madd_epi16(green, m_greenWeight));
    }

    static __m128i abs(__m128i value) {
        const __m128i sign = _mm_srai_epi32(value, 31);
        return _mm_sub_epi32(_mm_xor_si128(value, sign), sign);
    }

    static __m128i max(__m128i a, __m128i b) {
        const __m128i aGreater = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(aGreater, a), _mm_andnot_si128(aGreater, b));
    }

    static std::int64_t sum(__m128i lanes) {
        alignas(16) std::int32_t values[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(values), lanes);
        return std::int64_t{values[0]} + values[1] + values[2] + values[3];
    }

    __m128i m_redBlueWeights;
    __m128i m_greenWeight;
    __m128i m_byteMask;
    __m128i m_redBlueMask;
    __m128i m_rgbMask;
    __m128i m_smoothLow;
    __m128i m_smoothHigh;
    __m128i m_edge;
    __m128i m_flat = _mm_setzero_si128();
    __m128i m_edges = _mm_setzero_si128();
    __m128i m_smooth = _mm_setzero_si128();
    __m128i m_laplacian = _mm_setzero_si128();
    int m_pending = 0;
    std::array<TieQuad, kTieBatch> m_ties;
    int m_tieCount = 0;
};

inline __m128i load128(const std::uint8_t* address) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(address));
}

inline int load32(const std::uint8_t* address) {
    int value;
    std::memcpy(&value, address, sizeof value);
    return value;
}

// Measures the samples of one row that fill whole quads; returns how many
// samples it covered. `ahead` is the distance to the next sample row (0 on
// the last), fetched early because skipped rows defeat the hardware's own
// sequential prefetch.
int measureQuads(const std::uint8_t* row, std::size_t stride, int sampleCount, int step, std::ptrdiff_t ahead,
                 SampleQuad& quad, Tally& tally) {
    const std::size_t sampleBytes = static_cast<std::size_t>(step) * 4;
    const std::uint8_t* pixel = row + 4;  // x = 1
    int done = 0;
    for (; done + 4 <= sampleCount; done += 4, pixel += 4 * sampleBytes) {
        __m128i centre;
        __m128i left;
        __m128i right;
        __m128i up;
        __m128i down;
        if (step == 1) {
            centre = load128(pixel);
            left = load128(pixel - 4);
            right = load128(pixel + 4);
            up = load128(pixel - stride);
            down = load128(pixel + stride);
        } else {
            // Each sample's left, centre and right pixels are contiguous:
            // load them together and transpose the four rows of words. The
            // fourth word read past the last sample of a row belongs to the
            // next row, which always exists.
            const __m128i t0 = load128(pixel - 4);
            const __m128i t1 = load128(pixel + sampleBytes - 4);
            const __m128i t2 = load128(pixel + 2 * sampleBytes - 4);
            const __m128i t3 = load128(pixel + 3 * sampleBytes - 4);
            const __m128i low01 = _mm_unpacklo_epi32(t0, t1);   // l0 l1 c0 c1
            const __m128i low23 = _mm_unpacklo_epi32(t2, t3);   // l2 l3 c2 c3
            const __m128i high01 = _mm_unpackhi_epi32(t0, t1);  // r0 r1 -- --
            const __m128i high23 = _mm_unpackhi_epi32(t2, t3);  // r2 r3 -- --
            left = _mm_unpacklo_epi64(low01, low23);
            centre = _mm_unpackhi_epi64(low01, low23);
            right = _mm_unpacklo_epi64(high01, high23);
            const std::uint8_t* above = pixel - stride;
            const std::uint8_t* below = pixel + stride;
            up = _mm_setr_epi32(load32(above), load32(above + sampleBytes), load32(above + 2 * sampleBytes),
                                load32(above + 3 * sampleBytes));
            down = _mm_setr_epi32(load32(below), load32(below + sampleBytes), load32(below + 2 * sampleBytes),
                                  load32(below + 3 * sampleBytes));
            if (ahead != 0) {
                prefetch(pixel - stride + ahead);
                prefetch(pixel + ahead);
                prefetch(pixel + stride + ahead);
            }
        }
        quad.measure(centre, left, right, up, down, tally);
        quad.flushIfDue(tally);
    }
    return done;
}

#endif

// Open-addressing set of RGB keys that stops growing at kColorCountLimit.
class ColorCounter {
public:
    ColorCounter() : m_slots(std::make_unique_for_overwrite<std::uint32_t[]>(kColorTableSize)) {
        std::fill_n(m_slots.get(), kColorTableSize, kEmptySlot);
    }

    void add(std::uint32_t key) {
        std::uint32_t slot = (key * 0x9E3779B1u) >> 16;
        while (true) {
            const std::uint32_t stored = m_slots[slot];
            if (stored == key) {
                return;
            }
            if (stored == kEmptySlot) {
                m_slots[slot] = key;
                if (++m_count == kColorCountLimit) {
                    m_saturated = true;
                }
                return;
            }
            slot = (slot + 1) & (kColorTableSize - 1);
        }
    }

    int count() const { return m_count; }
    bool saturated() const { return m_saturated; }

private:
    std::unique_ptr<std::uint32_t[]> m_slots;
    int m_count = 0;
    bool m_saturated = false;
};

// How the samples spread over the grey levels, as long as every one is
// neutral. Only filled while colours are counted, which covers every sample
// of a grey image: it never has enough colours to stop the count early.
class GreyLevels {
public:
    void add(const std::uint8_t* pixel) {
        m_neutral = m_neutral && pixel[0] == pixel[1] && pixel[1] == pixel[2];
        ++m_counts[pixel[0]];
    }

    // The inverse Simpson index (sum of n)² / (sum of n²); 0 once a sample
    // was coloured.
    double effectiveLevels() const {
        if (!m_neutral) return 0;
        double total = 0;
        double squares = 0;
        for (const std::int64_t count : m_counts) {
            total += static_cast<double>(count);
            squares += static_cast<double>(count) * static_cast<double>(count);
        }
        return squares > 0 ? total * total / squares : 0;
    }

private:
    std::array<std::int64_t, 256> m_counts{};
    bool m_neutral = true;
};

}  // namespace

ImageCharacteristics analyze(const RGBABuffer& buffer) {
    ImageCharacteristics result;
    result.width = buffer.width;
    result.height = buffer.height;
    result.hasAlpha = buffer.hasAlpha;

    // Too small to have an interior pixel with four neighbours.
    if (buffer.width < 3 || buffer.height < 3) {
        result.contentClass = ImageCharacteristics::ContentClass::graphic;
        result.uniqueColorCount = 1;
        result.flatFraction = 1.0;
        return result;
    }
    assert(buffer.pixels.size() >= static_cast<std::size_t>(buffer.pixelCount()) * 4);

    const int width = buffer.width;
    const int height = buffer.height;
    // Keep the work near 1.2 million samples whatever the image size.
    const int step = std::max(
        1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(buffer.pixelCount()) / kSampleBudget))));
    const int samplesPerRow = (width - 3) / step + 1;  // x = 1, 1 + step, ... < width - 1
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::size_t sampleBytes = static_cast<std::size_t>(step) * 4;

    ColorCounter colors;
    GreyLevels greyLevels;
    Tally tally;
#if defined(__SSE2__)
    SampleQuad quad;
#endif
    for (int y = 1; y < height - 1; y += step) {
        const std::uint8_t* const row = buffer.pixels.data() + static_cast<std::size_t>(y) * stride;
        if (!colors.saturated()) {
            const std::uint8_t* pixel = row + 4;
            for (int i = 0; i < samplesPerRow && !colors.saturated(); ++i, pixel += sampleBytes) {
                colors.add(std::uint32_t{pixel[0]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[2]);
                greyLevels.add(pixel);
            }
        }
        int done = 0;
#if defined(__SSE2__)
        const std::ptrdiff_t ahead = y + step < height - 1 ? static_cast<std::ptrdiff_t>(step * stride) : 0;
        done = measureQuads(row, stride, samplesPerRow, step, ahead, quad, tally);
#endif
        for (int i = done; i < samplesPerRow; ++i) {
            measureSampleAt(row + 4 + static_cast<std::size_t>(i) * sampleBytes, stride, tally);
        }
    }
#if defined(__SSE2__)
    quad.flush(tally);
#endif

    const auto samples = static_cast<double>(tally.samples);
    const std::int64_t nonEdge = tally.samples - tally.edge;
    result.uniqueColorCount = colors.count();
    result.colorCountSaturated = colors.saturated();
    result.flatFraction = static_cast<double>(tally.flat) / samples;
    result.edgeFraction = static_cast<double>(tally.edge) / samples;
    result.gradientFraction = static_cast<double>(tally.gradient) / samples;
    result.noiseLevel =
        nonEdge > 0 ? static_cast<double>(tally.laplacianSum) / 1000.0 / static_cast<double>(nonEdge) : 0.0;
    result.effectiveGreyLevels = greyLevels.effectiveLevels();

    // A grey image with spread-out tones is classed as if its colour count
    // had saturated, like the colour photograph it comes from would.
    const bool manyColours = result.colorCountSaturated || result.effectiveGreyLevels > kGraphicGreyLevels;
    using ContentClass = ImageCharacteristics::ContentClass;
    if (!manyColours && result.uniqueColorCount <= 4096 && result.flatFraction > 0.45) {
        // Few colours over mostly flat areas: logos and flat drawings, which
        // lossless coding (or a small palette) stores exactly for less.
        result.contentClass = ContentClass::graphic;
    } else if (result.flatFraction > 0.35 && result.edgeFraction > 0.01) {
        // Flat surfaces cut by sharp edges, whatever the colour count (anti-
        // aliased text and photos inside a window): interface captures.
        result.contentClass = ContentClass::screenshot;
    } else if (!manyColours && result.noiseLevel < 3.0 && result.flatFraction > 0.08) {
        // Smooth shading without grain: drawn artwork with gradients.
        result.contentClass = ContentClass::illustration;
    } else {
        // Above a mean Laplacian of 8 the grain (sensor noise, film) hides
        // a slightly lower quality, which the planner then uses.
        result.contentClass = result.noiseLevel > 8.0 ? ContentClass::noisyPhoto : ContentClass::photo;
    }
    return result;
}

}  // namespace tessvane::ImageAnalyzer
