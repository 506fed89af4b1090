#include "storage/ExportFilenameAllocator.h"

#include <gtest/gtest.h>

namespace tessvane {
namespace {

TEST(ExportFilenameAllocator, HandsOutNamesUniqueWithoutRegardToCase) {
    struct Step {
        const char* base;
        const char* ext;
        const char* expected;
    };
    const std::vector<std::vector<Step>> batches = {
        {{"photo", "jpg", "photo.jpg"}, {"photo", "jpg", "photo-2.jpg"}, {"PHOTO", "jpg", "PHOTO-3.jpg"}},
        {{"a", "jpg", "a.jpg"}, {"a-2", "jpg", "a-2.jpg"}, {"a", "jpg", "a-3.jpg"}},
        {{"img-2", "png", "img-2.png"}, {"img", "png", "img.png"}, {"img", "png", "img-3.png"}},
        {{"Été", "webp", "Été.webp"}, {"éTÉ", "webp", "éTÉ-2.webp"}, {"ÉTÉ", "jxl", "ÉTÉ.jxl"}},
        {{"scan", "png", "scan.png"}},
    };
    for (const auto& batch : batches) {
        ExportFilenameAllocator allocator;
        for (const Step& step : batch) EXPECT_EQ(allocator.filename(step.base, step.ext), step.expected);
    }
}

}  // namespace
}  // namespace tessvane
