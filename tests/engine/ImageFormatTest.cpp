/*
 * Checks format raw values, extensions, display names and type identifiers, error descriptions in
 * the French defaults and in en-US, and the compression result's ratio and JSON, in which slashes
 * are escaped and a failure carries an error in place of compressed size, ratio and destination.
 */
#include "common/Localization.h"
#include "engine/ImageCompressionResult.h"
#include "engine/ImageFormat.h"
#include "engine/ImageProcessingError.h"

#include <gtest/gtest.h>

namespace tessvane {
namespace {

TEST(ImageFormat, RawValuesNamesAndExtensions) {
    EXPECT_EQ(joinedRawValues(", "), "png, jpeg, heic, avif, webp, jxl");
    EXPECT_EQ(fileExtension(ImageFormat::jpeg), "jpg");
    EXPECT_EQ(fileExtension(ImageFormat::jxl), "jxl");
    EXPECT_EQ(displayName(ImageFormat::jxl), "JPEG XL");
    EXPECT_EQ(displayName(ImageFormat::webp), "WebP");
    EXPECT_EQ(typeIdentifier(ImageFormat::webp), "org.webmproject.webp");
    EXPECT_EQ(imageFormatFromRawValue("heic"), ImageFormat::heic);
    // Parsing accepts only exact raw values, refusing extensions, upper case, type identifiers and
    // the empty string.
    for (const char* loose : {"jpg", "PNG", "public.png", ""}) EXPECT_FALSE(imageFormatFromRawValue(loose)) << loose;
}

TEST(ImageProcessingError, DescriptionsUseTheFrenchDefaultsWithoutATable) {
    // No language selects the French defaults; it is restored at the end so later tests see the
    // default.
    Localization::setLanguage(std::nullopt);
    EXPECT_EQ(ImageProcessingError::encodingFailed("WebP").localizedDescription(),
              "Échec de l'encodage au format WebP.");
    EXPECT_EQ(ImageProcessingError::encodingFailed("PNG").localizedDescription(),
              "Échec de l'encodage au format PNG.");
    EXPECT_EQ(ImageProcessingError::decodingFailed().localizedDescription(), "Impossible de décoder l'image source.");
    EXPECT_EQ(ImageProcessingError::contextCreationFailed().localizedDescription(),
              "Impossible de créer le contexte de rendu.");
    Localization::setLanguage("en-US");
    EXPECT_EQ(ImageProcessingError::encodingFailed("AVIF").localizedDescription(), "Encoding to AVIF failed.");
    Localization::setLanguage(std::nullopt);
}

TEST(ImageCompressionResult, RatioAndJsonShape) {
    const auto grew = ImageCompressionResult::success("/in/a.png", 1000, 1250, "/out/a.jpg");
    // The ratio is 1 - compressed / original: 1 - 1250 / 1000 = -0.25; with an original of 0 the
    // divisor is 1, giving 1 - 10 = -9.
    EXPECT_DOUBLE_EQ(*grew.ratio, -0.25);
    EXPECT_DOUBLE_EQ(*ImageCompressionResult::success("e", 0, 10, "d").ratio, -9.0);  // divides by 1
    EXPECT_EQ(toCompactJson(grew.toJson()),
              R"({"path":"\/in\/a.png","originalSizeBytes":1000,"compressedSizeBytes":1250,"ratio":-0.25,)"
              R"("destination":"\/out\/a.jpg"})");

    const auto failed = ImageCompressionResult::failure("x.tif", 12, "nope");
    EXPECT_EQ(toCompactJson(failed.toJson()), R"({"path":"x.tif","originalSizeBytes":12,"error":"nope"})");
}

}  // namespace
}  // namespace tessvane
