/*
 * Checks how ColorProfile recognises sRGB, builds its Display P3 profile, decides which ICC bytes
 * an output embeds, and maps ICC bytes back to a ColorSpace. The helper rgbProfile uses lcms2 to
 * build RGB profiles that differ from the built-in sRGB only in curve encoding, version or curve
 * shape, so the tests can show that recognition follows the colour behaviour and not the bytes.
 * The other profiles, including truncated, junk, grey and damaged ones, come from the shared
 * fixtures.
 */
#include "engine/color/ColorProfile.h"

#include "SourceFixtures.h"
#include "engine/owners/LCMSOwners.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tessvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The sRGB primaries as CIE xy chromaticities, each with Y set to 1.
constexpr cmsCIExyYTRIPLE kSRGBPrimaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};

enum class Curve { sRGBTabulated, gamma22 };

// An RGB profile with D65 white, built the way other software ships sRGB
// variants: different curve encodings and profile versions.
Bytes rgbProfile(const cmsCIExyYTRIPLE& primaries, Curve kind, double version) {
    // Each call makes its own context, and the tone curves and profile below are built in it.
    const lcms::Context context = lcms::makeContext();
    lcms::ToneCurve curve;
    if (kind == Curve::gamma22) {
        // A pure power curve: sRGB primaries with this curve must not pass as sRGB.
        curve.reset(cmsBuildGamma(context.get(), 2.2));
    } else {
        // lcms2 parametric type 4 with the sRGB piecewise parameters, a power segment above the
        // break and a linear one below. It is only evaluated here, to fill the table.
        const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        const lcms::ToneCurve exact(cmsBuildParametricToneCurve(context.get(), 4, parameters));
        std::array<cmsUInt16Number, 1024> table{};
        for (std::size_t i = 0; i < table.size(); ++i) {
            const auto x = static_cast<cmsFloat32Number>(i) / static_cast<cmsFloat32Number>(table.size() - 1);
            // Scales each float result to 16 bits, adding 0.5 so the cast rounds rather than
            // truncates.
            table[i] = static_cast<cmsUInt16Number>(cmsEvalToneCurveFloat(exact.get(), x) * 65535.0f + 0.5f);
        }
        // The profile carries this 1024-entry sampled table instead of the parametric curve, so
        // its bytes differ from the built-in sRGB while the curve stays close to it.
        curve.reset(cmsBuildTabulatedToneCurve16(context.get(), table.size(), table.data()));
    }
    // The same curve serves all three channels; the array only points at it, and curve keeps it
    // alive until the profile is saved.
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const lcms::Profile profile(cmsCreateRGBProfileTHR(context.get(), &white, &primaries, curves));
    // Set before saving, so the serialised header carries the requested version (2.1 or 4.3
    // below).
    cmsSetProfileVersion(profile.get(), version);
    return lcms::saveProfile(profile.get()).value();
}

struct ProfileCase {
    std::string name;
    Bytes icc;
    bool isSRGB;
};

// Recognition must accept sRGB written in another curve encoding and profile version. It must
// reject the same primaries with another curve, other gamuts, a grey profile, and bytes that are
// truncated, empty or not a profile.
TEST(ColorProfileTest, RecognisesSRGBWhateverTheEncodingButNothingElse) {
    const Bytes builtIn = test::sRGBProfile();
    // The truncated case keeps 100 bytes, fewer than the 128-byte ICC header. The last case is 600
    // copies of one byte.
    const std::vector<ProfileCase> cases = {
        {"lcms2 built-in sRGB", builtIn, true},
        {"sRGB, tabulated curves, version 2", rgbProfile(kSRGBPrimaries, Curve::sRGBTabulated, 2.1), true},
        {"sRGB primaries with a plain 2.2 gamma", rgbProfile(kSRGBPrimaries, Curve::gamma22, 4.3), false},
        {"Display P3", ColorProfile::displayP3Profile(), false},
        {"wide gamut", test::wideGamutProfile(256), false},
        {"grey", test::greyProfile(), false},
        {"truncated sRGB", Bytes(builtIn.begin(), builtIn.begin() + 100), false},
        {"empty", {}, false},
        {"not a profile", Bytes(600, 0x5a), false},
    };
    for (const ProfileCase& c : cases) {
        EXPECT_EQ(ColorProfile::isSRGBProfile(c.icc), c.isSRGB) << c.name;
    }
}

TEST(ColorProfileTest, DisplayP3ProfileHasP3PrimariesAndTheSRGBCurve) {
    const Bytes p3 = ColorProfile::displayP3Profile();
    ASSERT_FALSE(p3.empty());
    EXPECT_EQ(ColorProfile::displayP3Profile(), p3);  // built once, same bytes every time

    const lcms::Context context = lcms::makeContext();
    const lcms::Profile profile = lcms::openProfile(context.get(), p3);
    ASSERT_TRUE(profile);
    EXPECT_EQ(cmsGetColorSpace(profile.get()), cmsSigRgbData);
    char description[64] = {};
    // Reads the English description into a zeroed 64-byte buffer, so the string stays terminated
    // even if lcms2 writes nothing.
    cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", description, sizeof description);
    EXPECT_STREQ(description, "Display P3");

    // Unbounded float transform into sRGB: P3's red lies outside sRGB (how
    // far below zero green and blue go depends on how the curve is extended
    // to negative values), its white and greys (same white point, same
    // curve) map onto themselves.
    const lcms::Profile sRGB = lcms::makeSRGBProfile(context.get());
    // Float in and float out, with caching and pipeline optimisation turned off, so the values are
    // not clipped to 0..1 and the negative components checked below survive.
    const lcms::Transform toSRGB = lcms::makeTransform(context.get(), profile.get(), TYPE_RGB_FLT, sRGB.get(),
                                                       TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC,
                                                       cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    ASSERT_TRUE(toSRGB);
    // Three pixels: pure red, white, and mid grey.
    const float in[9] = {1, 0, 0, 1, 1, 1, 0.5f, 0.5f, 0.5f};
    float out[9] = {};
    cmsDoTransform(toSRGB.get(), in, out, 3);
    // P3 red lands above 1 in sRGB red.
    EXPECT_NEAR(out[0], 1.093, 0.01);
    EXPECT_LT(out[1], -0.2);
    EXPECT_LT(out[2], -0.1);
    // Indices 3 to 8 are the white and grey pixels, which must come back within 0.002.
    for (int i = 3; i < 9; ++i) EXPECT_NEAR(out[i], in[i], 0.002) << i;
}

// A name of sRGB or Extended sRGB embeds nothing, even when a profile is attached. Apart from
// that, an attached profile wins over the name, and the Display P3 name alone embeds
// ColorProfile's P3 bytes. An unknown name alone, an sRGB profile, a grey profile and a profile
// unusable in a transform all embed nothing.
TEST(ColorProfileTest, EmbeddableICCIsNothingForSRGBAndTheProfileOtherwise) {
    const Bytes p3 = ColorProfile::displayP3Profile();
    const Bytes wide = test::wideGamutProfile(256);
    struct Case {
        std::string name;
        ColorSpace space;
        std::optional<Bytes> expected;
    };
    const std::vector<Case> cases = {
        {"named sRGB", ColorSpace::sRGB(), std::nullopt},
        {"named sRGB, carrying a profile", ColorSpace{"sRGB", p3, true}, std::nullopt},
        {"named extended sRGB", ColorSpace{"Extended sRGB", {}, true}, std::nullopt},
        {"untagged", ColorSpace{}, std::nullopt},
        {"an sRGB profile under no name", ColorSpace{std::nullopt, test::sRGBProfile(), true}, std::nullopt},
        {"a P3 profile", ColorSpace{std::nullopt, p3, true}, p3},
        {"Display P3 by name only", ColorSpace{"Display P3", {}, true}, p3},
        {"a profile wins over the name", ColorSpace{"Display P3", wide, true}, wide},
        {"an unknown name without profile", ColorSpace{"Generic RGB", {}, true}, std::nullopt},
        {"a profile lcms2 opens but cannot use", ColorSpace{std::nullopt, test::damagedProfile(), true},
         std::nullopt},
        {"a grey profile", ColorSpace{std::nullopt, test::greyProfile(), true}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColorProfile::embeddableICC(c.space), c.expected) << c.name;
    }
}

// Only an RGB profile that is not sRGB is kept, as an unnamed ColorSpace holding its bytes. sRGB,
// grey and unreadable bytes all fall back to ColorSpace::sRGB().
TEST(ColorProfileTest, ColorSpaceForICCKeepsOnlyNonSRGBRGBProfiles) {
    const Bytes p3 = ColorProfile::displayP3Profile();
    EXPECT_EQ(ColorProfile::colorSpaceForICC(p3), (ColorSpace{std::nullopt, p3, true}));
    EXPECT_EQ(ColorProfile::colorSpaceForICC(test::sRGBProfile()), ColorSpace::sRGB());
    EXPECT_EQ(ColorProfile::colorSpaceForICC(test::greyProfile()), ColorSpace::sRGB());
    EXPECT_EQ(ColorProfile::colorSpaceForICC(Bytes(600, 0x5a)), ColorSpace::sRGB());
    // Header and tag directory intact, tags damaged: lcms2 opens it, and
    // fails only when a transform needs the tags.
    const Bytes damaged = test::damagedProfile();
    const lcms::Context context = lcms::makeContext();
    // Asserts that lcms2 opens the damaged profile, so the sRGB result on the next line comes from
    // the later transform failure and not from a failed open.
    ASSERT_TRUE(lcms::openProfile(context.get(), damaged));
    EXPECT_EQ(ColorProfile::colorSpaceForICC(damaged), ColorSpace::sRGB());
}

}  // namespace
}  // namespace tessvane
