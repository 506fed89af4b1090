// A batch run like tessvane-cli's, with every compression admitted through
// one MemoryBudget sized by MemoryBudget::processBudgetBytes(), or, with
// --no-budget, none at all: the run without admission that
// bench/memory-admission.sh compares tessvane-cli with.
//   tessvane_admission_driver [--no-budget] --format F --quality Q --jobs N --output DIR FILE...
// Prints the budget, then one line per file: "ok BYTES PATH" or
// "failed REASON PATH".

#include "common/System.h"
#include "engine/ImageCompressor.h"
#include "engine/MemoryBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s --format F --quality Q --jobs N --output DIR FILE...\n", program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tessvane;
    std::optional<ImageFormat> format = ImageFormat::jpeg;
    double quality = 75;
    int jobs = 1;
    std::filesystem::path output;
    std::vector<std::string> files;
    bool admit = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--no-budget") {
            admit = false;
        } else if (argument == "--format" && hasValue) {
            format = imageFormatFromRawValue(argv[++i]);
        } else if (argument == "--quality" && hasValue) {
            quality = std::atof(argv[++i]);
        } else if (argument == "--jobs" && hasValue) {
            jobs = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--output" && hasValue) {
            output = argv[++i];
        } else {
            files.push_back(argument);
        }
    }
    if (!format || output.empty() || files.empty()) return usage(argv[0]);
    std::filesystem::create_directories(output);

    const int workers = std::min<int>(jobs, static_cast<int>(files.size()));
    // Under an address-space limit every malloc arena counts in full; one per
    // core keeps them from eating the budget when many workers run.
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        MemoryLimits::limitMallocArenas(activeProcessorCount());
    }
    MemoryBudget budget(MemoryBudget::processBudgetBytes(workers));
    if (admit) std::printf("budget %llu MiB for %d workers\n",
                static_cast<unsigned long long>(budget.totalBytes() >> 20), workers);
    std::fflush(stdout);

    std::vector<ImageCompressionResult> results(files.size());
    std::atomic<std::size_t> next{0};
    CompressOptions options;
    if (admit) options.memoryBudget = &budget;
    options.threads = std::max(1, activeProcessorCount() / workers);
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < files.size(); i = next++) {
                const std::string name =
                    std::to_string(i) + "-" + ImageCompressor::defaultOutputFilename(files[i], *format);
                results[i] = ImageCompressor::compress(files[i], output, *format, quality, name, options);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    int failures = 0;
    for (const ImageCompressionResult& result : results) {
        if (result.failed()) {
            ++failures;
            std::printf("failed %s %s\n", result.error->c_str(), result.path.c_str());
        } else {
            std::printf("ok %lld %s\n", static_cast<long long>(*result.compressedSizeBytes),
                        result.path.c_str());
        }
    }
    return failures == 0 ? 0 : 1;
}
