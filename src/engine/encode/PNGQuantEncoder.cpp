#include "engine/encode/PNGQuantEncoder.h"

#include "engine/ImageProcessingError.h"
#include "engine/owners/ImageQuantOwners.h"

#if defined(TESSVANE_LIMIT_OPENMP)
#include <omp.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tessvane::PNGQuantEncoder {
namespace {

// What libimagequant's progress callbacks see: the caller's stop and the
// share of the progress the current phase covers.
struct QuantizeProgress {
    explicit QuantizeProgress(CallOptions phase) : options(std::move(phase)) {}
    CallOptions options;
    // Thrown by the progress callback, rethrown once the library returned.
    std::exception_ptr failure;
    std::atomic<bool> failed = false;
    std::mutex failureMutex;
};

// Called by libimagequant during quantisation and remapping, possibly from
// its OpenMP threads. Returning 0 makes it give up with LIQ_ABORTED; an
// exception must not cross its frames.
int onQuantizeProgress(float percent, void* userInfo) {
    auto* progress = static_cast<QuantizeProgress*>(userInfo);
    if (progress->options.stopRequested() || progress->failed) return 0;
    try {
        progress->options.reportProgress(percent / 100.0);
    } catch (...) {
        const std::lock_guard lock(progress->failureMutex);
        if (!progress->failure) progress->failure = std::current_exception();
        progress->failed = true;
        return 0;
    }
    return 1;
}

// The attribute object is the caller's and outlives this call: its
// callback is taken off again however the call ends.
class AttrCallback {
public:
    AttrCallback(liq_attr* attr, QuantizeProgress* progress) : m_attr(attr) {
        liq_attr_set_progress_callback(attr, onQuantizeProgress, progress);
    }
    ~AttrCallback() { liq_attr_set_progress_callback(m_attr, nullptr, nullptr); }
    AttrCallback(const AttrCallback&) = delete;
    AttrCallback& operator=(const AttrCallback&) = delete;

private:
    liq_attr* m_attr;
};

// Quantiser speed by effort tier: large images get the fast setting so that
// the palette path stays the quick one.
constexpr std::array<int, 3> kSpeedByTier = {8, 4, 3};

// A stop is seen within this many rows of filtering (a few milliseconds
// on the widest images).
constexpr std::size_t kRowsBetweenStopChecks = 64;

constexpr PNGWriter::Filter kTrialOrder[] = {PNGWriter::Filter::sub, PNGWriter::Filter::up,
                                             PNGWriter::Filter::average, PNGWriter::Filter::paeth};

ImageProcessingError pngFailed() {
    return ImageProcessingError::encodingFailed("PNG");
}

// The pipeline never hands over a short buffer; refusing one here keeps a
// caller's mistake from turning into a read past the end.
void requireWellFormed(const RGBABuffer& rgba) {
    if (rgba.width <= 0 || rgba.height <= 0 ||
        rgba.pixels.size() < static_cast<std::size_t>(rgba.pixelCount()) * 4) {
        throw std::invalid_argument("RGBA buffer does not match its dimensions");
    }
}

int maximumQuality(double quality) {
    return static_cast<int>(std::clamp(std::round(quality), 0.0, 100.0));
}

}  // namespace

QuantizedImage quantize(liq_attr* attr, const std::uint8_t* pixels, int width, int height, float dithering,
                        const CallOptions& options) {
#if defined(TESSVANE_LIMIT_OPENMP)
    // libimagequant parallelises with OpenMP and offers no per-call thread
    // setting; the thread count is per calling thread, so this worker's
    // quantisations stay within the share of cores the caller gave it.
    omp_set_num_threads(options.threadCount());
#endif
    if (!attr || !pixels || width <= 0 || height <= 0) throw pngFailed();
    // Every handle below is released in reverse order of creation. Above
    // 4,194,304 pixels libimagequant 2.17 converts the image row by row and
    // never frees those row buffers (16 bytes per pixel of width per OpenMP
    // thread, in the image and again in each pass over it): AddressSanitizer
    // builds report them on large palette encodes, whatever the caller does.
    options.throwIfStopped();
    const liq::ImagePtr image(liq_image_create_rgba(attr, pixels, width, height, 0));
    if (!image) throw pngFailed();

    // Quantisation is most of the work; the remap takes the rest.
    QuantizeProgress quantizing(options.step(0.0, 0.8));
    liq_result* quantized = nullptr;
    liq_error status = LIQ_OK;
    {
        const AttrCallback callback(attr, &quantizing);
        status = liq_image_quantize(image.get(), attr, &quantized);
    }
    const liq::ResultPtr result(quantized);
    if (quantizing.failure) std::rethrow_exception(quantizing.failure);
    if (status == LIQ_ABORTED) throw CancellationError();
    if (status != LIQ_OK || !result) throw pngFailed();

    // Only a level outside 0..1 is refused, which the plan never produces;
    // the quantiser then keeps its default level.
    liq_set_dithering_level(result.get(), dithering);

    QuantizeProgress remapping(options.step(0.8, 1.0));
    liq_result_set_progress_callback(result.get(), onQuantizeProgress, &remapping);
    QuantizedImage output;
    output.indices.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    const liq_error remapped =
        liq_write_remapped_image(result.get(), image.get(), output.indices.data(), output.indices.size());
    if (remapping.failure) std::rethrow_exception(remapping.failure);
    if (remapped == LIQ_ABORTED) throw CancellationError();
    if (remapped != LIQ_OK) throw pngFailed();
    const liq_palette* palette = liq_get_palette(result.get());
    if (!palette) throw pngFailed();
    output.palette.reserve(palette->count);
    for (unsigned int i = 0; i < palette->count; ++i) {
        const liq_color& color = palette->entries[i];
        output.palette.push_back({color.r, color.g, color.b, color.a});
    }
    return output;
}

std::string encodePalette(const RGBABuffer& rgba, const EncodingPlan& plan, const CallOptions& options) {
    requireWellFormed(rgba);
    const liq::AttrPtr attr(liq_attr_create());
    if (!attr) throw pngFailed();
    // Minimum 0: the quantiser never refuses an image for poor quality; the
    // maximum only bounds how hard it works.
    liq_set_quality(attr.get(), 0, maximumQuality(plan.quality));
    liq_set_speed(attr.get(), kSpeedByTier[std::min<std::size_t>(plan.effortTier, kSpeedByTier.size() - 1)]);

    const QuantizedImage quantized = quantize(attr.get(), rgba.pixels.data(), rgba.width, rgba.height,
                                              plan.dithering, options.step(0.0, 0.8));
    return PNGWriter::writeIndexedPNG(rgba.width, rgba.height, quantized.indices, quantized.palette,
                                      rgba.iccProfile, options.step(0.8, 1.0));
}

std::string encodeLossless(const RGBABuffer& rgba, const EncodingPlan& plan, const CallOptions& options) {
    requireWellFormed(rgba);
    const auto& icc = rgba.iccProfile;

    const std::size_t channels = rgba.hasAlpha ? 4 : 3;
    const auto width = static_cast<std::size_t>(rgba.width);
    const auto height = static_cast<std::size_t>(rgba.height);
    const std::size_t rowBytes = width * channels;
    // Beyond 12 megapixels trying five filters per row costs more time than
    // the bytes it saves; paeth alone is the best single guess for photos.
    const bool paethOnly = plan.effortTier == 0;

    std::vector<std::uint8_t> currentRow(rowBytes);
    std::vector<std::uint8_t> previousRow(rowBytes, 0);
    std::vector<std::uint8_t> bestRow(rowBytes);
    std::vector<std::uint8_t> candidateRow(rowBytes);
    std::uint8_t* current = currentRow.data();
    std::uint8_t* previous = previousRow.data();
    std::uint8_t* best = bestRow.data();
    std::uint8_t* candidate = candidateRow.data();

    // Filtering takes about a third of the time, deflate the rest.
    const CallOptions filtering = options.step(0.0, 0.3);
    std::string raw;
    raw.reserve((rowBytes + 1) * height);
    const std::uint8_t* source = rgba.pixels.data();
    for (std::size_t y = 0; y < height; ++y, source += width * 4) {
        if (y % kRowsBetweenStopChecks == 0) {
            options.throwIfStopped();
            filtering.reportProgress(static_cast<double>(y) / static_cast<double>(height));
        }
        if (channels == 4) {
            std::memcpy(current, source, rowBytes);
        } else {
            for (std::size_t x = 0; x < width; ++x) std::memcpy(current + x * 3, source + x * 4, 3);
        }

        PNGWriter::Filter chosen = PNGWriter::Filter::paeth;
        if (paethOnly) {
            PNGWriter::apply(chosen, current, previous, rowBytes, channels, best);
        } else {
            chosen = PNGWriter::Filter::none;
            std::uint64_t lowest = PNGWriter::apply(chosen, current, previous, rowBytes, channels, best);
            for (const PNGWriter::Filter filter : kTrialOrder) {
                const std::uint64_t cost =
                    PNGWriter::apply(filter, current, previous, rowBytes, channels, candidate);
                // Strictly lower only: on a tie the earlier, simpler filter stays.
                if (cost < lowest) {
                    lowest = cost;
                    chosen = filter;
                    std::swap(best, candidate);
                }
            }
        }
        raw.push_back(static_cast<char>(chosen));
        raw.append(reinterpret_cast<const char*>(best), rowBytes);
        std::swap(current, previous);
    }

    const std::string compressed = PNGWriter::zlibCompress(raw, options.step(0.3, 1.0));
    raw = {};

    std::string png;
    png.reserve(compressed.size() + 128 + (icc ? icc->size() : 0));
    PNGWriter::appendHeader(png, rgba.width, rgba.height,
                            rgba.hasAlpha ? PNGWriter::kColorTypeRGBA : PNGWriter::kColorTypeRGB);
    PNGWriter::appendICCProfileIfPresent(png, icc);
    PNGWriter::appendPNGChunk(png, "IDAT", compressed);
    PNGWriter::appendPNGChunk(png, "IEND", {});
    return png;
}

}  // namespace tessvane::PNGQuantEncoder
