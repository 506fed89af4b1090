/*
 * Checks compressAll with an injected compress function and checks both report formats.
 * InstrumentedCompressor records what each call was asked for and the highest number of calls
 * running at once. Its sleep shrinks as the start index grows, so later files finish first and
 * input-ordered results must come from compressAll's own bookkeeping. The report tests feed fixed
 * results to humanReadableReport and jsonReport and compare the full text.
 */
#include "cli/BatchRun.h"
#include "cli/Reports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tessvane::cli {
namespace {

// Records what the batch asks of the compressor; later files finish first so
// that the report order cannot come from finishing order.
struct InstrumentedCompressor {
    // Guards started and names, which worker threads append to concurrently.
    std::mutex mutex;
    std::vector<std::string> started;
    std::vector<std::optional<std::string>> names;
    // inFlight counts calls running now; peak keeps the highest count, raised by the same
    // compare-exchange loop as below.
    std::atomic<int> inFlight{0};
    std::atomic<int> peak{0};

    // count is the number of files in the batch and only sets the sleep lengths.
    CompressFunction function(size_t count) {
        return [this, count](const std::string& path, const std::filesystem::path& folder, ImageFormat, double,
                             const std::optional<std::string>& name, const CompressOptions&) {
            const int now = ++inFlight;
            for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
            }
            size_t index;
            {
                std::lock_guard lock(mutex);
                started.push_back(path);
                names.push_back(name);
                // 1-based start position, taken under the lock so that every call gets a different
                // one.
                index = started.size();
            }
            // Sleeps 2 * (count - index + 1) ms: with 3 files the first started sleeps 6 ms and
            // the third 2 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * static_cast<int>(count - index + 1)));
            --inFlight;
            // The destination joins the folder with the requested name, or "?" when none was
            // given.
            return ImageCompressionResult::success(path, 100, 50, (folder / name.value_or("?")).string());
        };
    }
};

BatchRunOptions withJobs(long long jobs) {
    BatchRunOptions options;
    options.jobs = jobs;
    return options;
}

// Every input is named img.png in a different folder, so the output names collide and need
// suffixes.
std::vector<std::string> paths(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back("in" + std::to_string(i) + "/img.png");
    return out;
}

TEST(BatchRun, OneJobRunsFilesStrictlyInInputOrder) {
    InstrumentedCompressor compressor;
    const auto inputs = paths(3);
    // One job: files start in input order, never two at once, and names go img, img-2, img-3 by
    // position.
    const auto results = compressAll(inputs, "/out", ImageFormat::jpeg, 75, withJobs(1), compressor.function(3)).results;
    EXPECT_EQ(compressor.started, inputs);
    EXPECT_EQ(compressor.peak, 1);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(compressor.names[0], "img.jpg");
    EXPECT_EQ(compressor.names[1], "img-2.jpg");
    EXPECT_EQ(results[2].destination, "/out/img-3.jpg");
}

TEST(BatchRun, ParallelRunsStayWithinTheJobLimitAndReportInInputOrder) {
    struct Case {
        size_t files;
        long long jobs;
        int maxInFlight;
    };
    // Each case gives files, jobs and the highest allowed overlap: 16 jobs on 2 files cannot
    // exceed 2, and 2 jobs on 5 files cannot exceed 2.
    for (const Case c : {Case{10, 4, 4}, Case{2, 16, 2}, Case{5, 2, 2}}) {
        InstrumentedCompressor compressor;
        const auto inputs = paths(c.files);
        const auto results =
            compressAll(inputs, "/out", ImageFormat::png, 75, withJobs(c.jobs), compressor.function(c.files)).results;
        EXPECT_LE(compressor.peak, c.maxInFlight) << c.files << " files, " << c.jobs << " jobs";
        ASSERT_EQ(results.size(), c.files);
        for (size_t i = 0; i < c.files; ++i) EXPECT_EQ(results[i].path, inputs[i]);
        // Names follow input position even though the last started files finish first.
        EXPECT_EQ(results[0].destination, "/out/img.png");
        EXPECT_EQ(results[1].destination, "/out/img-2.png");
    }
}

TEST(BatchRun, NamesFollowArgumentOrder) {
    // Collisions ignore case: IMG.heic clashes with img.jpg and becomes IMG-2.jpg, keeping its own
    // case. Any source extension, .jpeg included, is replaced by the format's.
    EXPECT_EQ(allocateDestinationFilenames({"a/img.png", "b/img.png"}, "/out", ImageFormat::jpeg),
              (std::vector<std::string>{"img.jpg", "img-2.jpg"}));
    EXPECT_EQ(allocateDestinationFilenames({"b/img.png", "a/IMG.heic", "x.jpeg"}, "/out", ImageFormat::jpeg),
              (std::vector<std::string>{"img.jpg", "IMG-2.jpg", "x.jpg"}));
}

TEST(Reports, HumanReadableLinesAndSummary) {
    // A French locale for number formatting, set before the report is built and removed right
    // after.
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    const std::vector<ImageCompressionResult> results = {
        ImageCompressionResult::success("a.png", 2'200'000, 1'201'000, "/out/a.jpg"),
        ImageCompressionResult::failure("b.png", 0, "Le fichier « b.png » est introuvable."),
        ImageCompressionResult::success("c.png", 1000, 1120, "/out/c.jpg"),
        ImageCompressionResult::success("d.png", 1000, 1000, "/out/d.jpg"),
        ImageCompressionResult::success("e.png", 1000, 995, "/out/e.jpg"),
    };
    std::string text = humanReadableReport(results);
    unsetenv("LC_ALL");
    // Turns both no-break spaces the locale may use into plain spaces, so the expected text does
    // not depend on which one appears.
    for (const std::string space : {"\u00A0", "\u202F"}) {
        for (size_t at; (at = text.find(space)) != std::string::npos;) text.replace(at, space.size(), " ");
    }
    // 1,201,000 of 2,200,000 bytes keeps about 54.6%, shown as -45%; equal sizes show -0%, a
    // larger output shows +12%, and 995 bytes stays in bytes while 1000 shows as 1 ko.
    EXPECT_EQ(text,
              "a.png : 2,2 Mo → 1,2 Mo (-45%) → /out/a.jpg\n"
              "b.png : échec — Le fichier « b.png » est introuvable.\n"
              "c.png : 1 ko → 1 ko (+12%) → /out/c.jpg\n"
              "d.png : 1 ko → 1 ko (-0%) → /out/d.jpg\n"
              "e.png : 1 ko → 995 octets (-1%) → /out/e.jpg\n"
              "\n"
              "5 fichier(s) traité(s), 1 échec(s).\n");
}

TEST(Reports, JsonIsPrettySortedAndEscapesSolidus) {
    const std::vector<ImageCompressionResult> results = {
        ImageCompressionResult::failure("in/b.png", 0, "x"),
        ImageCompressionResult::success("a.png", 1000, 500, "/o/a.jpg"),
    };
    // Keys are in alphabetical order and every "/" is written as "\/". A failure has no
    // destination or ratio, and 500 of 1000 bytes gives a ratio of 0.5.
    EXPECT_EQ(jsonReport(results),
              "[\n"
              "  {\n"
              "    \"error\" : \"x\",\n"
              "    \"originalSizeBytes\" : 0,\n"
              "    \"path\" : \"in\\/b.png\"\n"
              "  },\n"
              "  {\n"
              "    \"compressedSizeBytes\" : 500,\n"
              "    \"destination\" : \"\\/o\\/a.jpg\",\n"
              "    \"originalSizeBytes\" : 1000,\n"
              "    \"path\" : \"a.png\",\n"
              "    \"ratio\" : 0.5\n"
              "  }\n"
              "]\n");
}

}  // namespace
}  // namespace tessvane::cli
