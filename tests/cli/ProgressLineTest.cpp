/*
 * Checks the French progress line built from files done, total and elapsed time; a remaining-time
 * estimate is added only when some, but not all, files are done.
 */
#include "cli/ProgressLine.h"

#include <gtest/gtest.h>

namespace tessvane::cli {
namespace {

TEST(ProgressLine, SaysHowFarTheRunIsAndEstimatesTheRest) {
    using std::chrono::seconds;
    struct Case {
        std::size_t done;
        std::size_t total;
        seconds elapsed;
        const char* expected;
    };
    // At 30 of 120 after 42 s, the 90 files left at 1.4 s each give 126 s, shown as 2:06; times of
    // an hour or more gain an hours field, so 3725 s is 1:02:05.
    const Case cases[] = {
        {0, 120, seconds(3), "0/120 fichiers · écoulé 0:03"},                     // nothing to estimate from yet
        {30, 120, seconds(42), "30/120 fichiers · écoulé 0:42 · reste environ 2:06"},
        {1, 2, seconds(3725), "1/2 fichiers · écoulé 1:02:05 · reste environ 1:02:05"},
        {120, 120, seconds(600), "120/120 fichiers · écoulé 10:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgressLine::text(c.done, c.total, c.elapsed), c.expected);
}

}  // namespace
}  // namespace tessvane::cli
