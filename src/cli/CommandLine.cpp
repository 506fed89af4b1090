#include "cli/CommandLine.h"

#include "cli/ArgumentParser.h"
#include "cli/BatchRun.h"
#include "cli/CreateProfile.h"
#include "cli/ExitStatus.h"
#include "cli/InterruptWatcher.h"
#include "cli/ProgressLine.h"
#include "cli/Reports.h"
#include "cli/Usage.h"
#include "common/AtomicFile.h"
#include "common/Localization.h"
#include "common/System.h"
#include "engine/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace tessvane::cli {
namespace {

int runCreateProfile(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1) {
        std::cerr << Localization::format("cli.createProfile.usage",
                                          "Usage : tessvane-cli --create-profile <nom> [--format <format>] "
                                          "[--quality <1-100>] [--output <dossier>]")
                  << "\n"
                  << std::flush;
        return kExitUsage;
    }
    std::optional<std::string> format;
    std::optional<std::string> quality;
    std::optional<std::string> output;
    for (size_t i = 2; i < arguments.size(); i += 2) {
        const std::string& key = arguments[i];
        const std::optional<std::string> value =
            i + 1 < arguments.size() ? std::optional<std::string>(arguments[i + 1]) : std::nullopt;
        if (key == "--format") {
            format = value;
        } else if (key == "--quality") {
            quality = value;
        } else if (key == "--output") {
            output = value;
        } else {
            std::cerr << Localization::format("cli.createProfile.unknownOptionFormat",
                                              "Option inconnue pour --create-profile : %@", {key})
                      << "\n"
                      << std::flush;
            return kExitUsage;
        }
    }
    return createProfile(arguments[1], format, quality, output);
}

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments.front() == "--create-profile") return runCreateProfile(arguments);

    Options options;
    try {
        options = parseArguments(arguments);
    } catch (const HelpRequested&) {
        printUsage();
        return kExitSuccess;
    } catch (const CLIError& error) {
        std::cerr << Localization::format("cli.errorLineFormat", "Erreur : %@", {error.description}) << "\n\n"
                  << std::flush;
        printUsage();
        return kExitUsage;
    }

    const long long inFlight =
        std::min<long long>(options.jobs, static_cast<long long>(options.inputPaths.size()));

    // Before any thread exists, so that every thread inherits the blocked signals.
    const InterruptWatcher interrupts;

    // A folder that cannot be made shows up as per-file write failures.
    std::error_code ignored;
    std::filesystem::create_directories(options.outputDirectory, ignored);
    removeStaleTemporaries(options.outputDirectory);

    if (MemoryLimits::current().addressSpaceLimitBytes) {
        // Each malloc arena reserves 64 MiB of address space; under a limit,
        // dozens of workers would spend it on arenas instead of images.
        MemoryLimits::limitMallocArenas(activeProcessorCount());
    }

    ProgressLine progressLine(::isatty(STDERR_FILENO) == 1);
    BatchRunOptions runOptions;
    runOptions.jobs = options.jobs;
    // Codec threads share the cores with the files compressed in parallel.
    runOptions.threadsPerFile = static_cast<int>(std::max<long long>(1, activeProcessorCount() / inFlight));
    runOptions.interrupt = interrupts.token();
    runOptions.progress = [&](std::size_t done, std::size_t total) { progressLine.update(done, total); };
    runOptions.memoryBudgetBytes = MemoryBudget::processBudgetBytes(static_cast<int>(inFlight));
    const BatchOutcome outcome =
        compressAll(options.inputPaths, options.outputDirectory, options.format, options.quality, runOptions);
    progressLine.erase();

    if (options.jsonOutput) {
        printJSON(outcome.results);
    } else {
        printHumanReadable(outcome.results);
    }
    if (outcome.interrupted) {
        // Workers may still be inside an encode; they must not outlive the
        // report into static destruction, and they have nothing left to write.
        std::fflush(nullptr);
        std::_Exit(interrupts.exitStatus());
    }
    const bool anyFailed = std::any_of(outcome.results.begin(), outcome.results.end(),
                                       [](const ImageCompressionResult& r) { return r.failed(); });
    return anyFailed ? kExitSomeFailed : kExitSuccess;
}

}  // namespace tessvane::cli
