#include "engine/color/ColorProfile.h"

#include "engine/owners/LCMSOwners.h"

#include <array>
#include <cmath>

namespace tessvane::ColorProfile {
namespace {

// Largest difference, in 0..1 units, between a colour sent through the
// profile into sRGB and the same numbers read as sRGB. A little over one
// 8-bit step: sRGB profiles from different vendors disagree by rounding
// (tabulated curves, D50 adaptation), never by more.
constexpr double kSRGBTolerance = 1.5 / 255.0;

// Channel levels of the test colours: the ends, the dark segment where
// transfer curves differ most, mid-tones and saturated colours where
// primaries differ most.
constexpr std::array<float, 10> kProbeLevels = {0.0f,  0.02f, 0.06f, 0.15f, 0.3f,
                                                0.45f, 0.6f,  0.75f, 0.9f,  1.0f};

bool isRGBImageProfile(cmsHPROFILE profile) {
    if (cmsGetColorSpace(profile) != cmsSigRgbData) return false;
    switch (cmsGetDeviceClass(profile)) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
        return true;
    default:
        // Device links, abstract and named-colour profiles do not describe
        // the colours of an image's samples.
        return false;
    }
}

enum class ProfileKind { unusable, sRGB, other };

// What a profile makes of the samples it tags. Readers draw the samples
// through the profile into their own space, so a profile from which lcms2
// cannot build a transform into sRGB, or whose transform gives no numbers,
// is unusable: copied into an output, it makes readers refuse the file or
// draw it wrongly. lcms2 opens a profile from its header and tag directory
// alone and reads the tags only when a transform needs them, so a profile
// whose tags are damaged opens fine and fails only here.
ProfileKind classify(const std::vector<std::uint8_t>& icc) {
    const lcms::Context context = lcms::makeContext();
    if (!context) return ProfileKind::unusable;
    const lcms::Profile profile = lcms::openProfile(context.get(), icc);
    if (!profile || !isRGBImageProfile(profile.get())) return ProfileKind::unusable;
    const lcms::Profile sRGB = lcms::makeSRGBProfile(context.get());
    if (!sRGB) return ProfileKind::unusable;
    // Floating point keeps values outside 0..1, so a wider gamut shows as a
    // large error instead of being clipped into agreement.
    const lcms::Transform transform =
        lcms::makeTransform(context.get(), profile.get(), TYPE_RGB_FLT, sRGB.get(), TYPE_RGB_FLT,
                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    if (!transform) return ProfileKind::unusable;

    constexpr std::size_t kCount = kProbeLevels.size() * kProbeLevels.size() * kProbeLevels.size();
    std::vector<float> input;
    input.reserve(kCount * 3);
    for (const float r : kProbeLevels) {
        for (const float g : kProbeLevels) {
            for (const float b : kProbeLevels) input.insert(input.end(), {r, g, b});
        }
    }
    std::vector<float> output(input.size());
    cmsDoTransform(transform.get(), input.data(), output.data(), static_cast<cmsUInt32Number>(kCount));
    bool matches = true;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (!std::isfinite(output[i])) return ProfileKind::unusable;
        matches = matches && std::abs(static_cast<double>(output[i]) - input[i]) <= kSRGBTolerance;
    }
    return matches ? ProfileKind::sRGB : ProfileKind::other;
}

std::vector<std::uint8_t> buildDisplayP3Profile() {
    const lcms::Context context = lcms::makeContext();
    if (!context) return {};
    const cmsCIExyY whitePoint = {0.3127, 0.3290, 1.0};  // D65
    const cmsCIExyYTRIPLE primaries = {
        {0.680, 0.320, 1.0},
        {0.265, 0.690, 1.0},
        {0.150, 0.060, 1.0},
    };
    // The sRGB transfer curve as lcms2 parametric type 4:
    // Y = ((a X + b) ^ g) for X >= d, Y = c X below.
    const cmsFloat64Number sRGBCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    const lcms::ToneCurve curve(cmsBuildParametricToneCurve(context.get(), 4, sRGBCurve));
    if (!curve) return {};
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const lcms::Profile profile(cmsCreateRGBProfileTHR(context.get(), &whitePoint, &primaries, curves));
    if (!profile) return {};

    const lcms::Mlu description(cmsMLUalloc(context.get(), 1));
    if (!description || !cmsMLUsetASCII(description.get(), "en", "US", ColorSpace::kDisplayP3Name) ||
        !cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description.get())) {
        return {};
    }
    cmsMD5computeID(profile.get());
    return lcms::saveProfile(profile.get()).value_or(std::vector<std::uint8_t>{});
}

}  // namespace

std::optional<std::vector<std::uint8_t>> embeddableICC(const ColorSpace& space) {
    if (space.name == ColorSpace::kSRGBName || space.name == ColorSpace::kExtendedSRGBName) return std::nullopt;
    if (!space.icc.empty()) {
        // Decoders already turn unusable profiles into sRGB; this keeps any
        // other way an image gets its space from putting one into a file.
        if (classify(space.icc) != ProfileKind::other) return std::nullopt;
        return space.icc;
    }
    if (space.name == ColorSpace::kDisplayP3Name) {
        std::vector<std::uint8_t> profile = displayP3Profile();
        if (profile.empty()) return std::nullopt;
        return profile;
    }
    return std::nullopt;
}

bool isSRGBProfile(const std::vector<std::uint8_t>& icc) {
    return classify(icc) == ProfileKind::sRGB;
}

std::vector<std::uint8_t> displayP3Profile() {
    // Built once per process; a function-local static is initialised
    // exactly once even when several threads ask at the same time.
    static const std::vector<std::uint8_t> kProfile = buildDisplayP3Profile();
    return kProfile;
}

ColorSpace colorSpaceForICC(const std::vector<std::uint8_t>& icc) {
    if (classify(icc) != ProfileKind::other) return ColorSpace::sRGB();
    return ColorSpace{std::nullopt, icc, true};
}

}  // namespace tessvane::ColorProfile
