/*
 * Builds the two report forms for a list of results and prints them to standard output. The
 * readable form gives one line per result, chosen by cancelled first, then error, then success. It
 * ends with a blank line and a summary whose wording changes when some files were not processed.
 * The JSON form wraps each result's own JSON in an array. Both print functions flush at once.
 */
#include "cli/Reports.h"

#include "common/Localization.h"
#include "common/Text.h"

#include <cmath>
#include <iostream>

namespace tessvane::cli {

std::string humanReadableReport(const std::vector<ImageCompressionResult>& results) {
    std::string out;
    size_t failures = 0;
    size_t notProcessed = 0;
    for (const ImageCompressionResult& result : results) {
        // Checked before error, so a cancelled result never counts as a failure even when it
        // carries a message.
        if (result.cancelled) {
            // Not a failure of the file: the run stopped before it was done.
            ++notProcessed;
            out += Localization::format("cli.report.notProcessedLineFormat", "%@ : %@",
                                        {result.path, result.error.value_or("")}) +
                   "\n";
            continue;
        }
        if (result.error) {
            ++failures;
            out += Localization::format("cli.report.failureLineFormat", "%@ : échec — %@",
                                        {result.path, *result.error}) +
                   "\n";
            continue;
        }
        const double ratio = result.ratio.value_or(0);
        // A ratio of 0.42 prints "-42%" and -0.05 prints "+5%"; a missing ratio reads as 0, giving
        // "-0%".
        const auto percent = std::llround(std::fabs(ratio) * 100);
        const std::string change = (ratio >= 0 ? "-" : "+") + std::to_string(percent) + "%";
        out += Localization::format("cli.report.successLineFormat", "%@ : %@ → %@ (%@) → %@",
                                    {result.path, formatByteCount(result.originalSizeBytes),
                                     formatByteCount(result.compressedSizeBytes.value_or(0)), change,
                                     result.destination.value_or("")}) +
               "\n";
    }
    // Failures count as processed: 10 results with 2 cancelled and 1 failed report 8 processed, 1
    // failure and 2 not processed.
    const std::string processed = std::to_string(results.size() - notProcessed);
    out += "\n";
    // The shorter summary is used only when no result was cancelled.
    out += notProcessed == 0
               ? Localization::format("cli.report.summaryFormat", "%@ fichier(s) traité(s), %@ échec(s).",
                                      {processed, std::to_string(failures)})
               : Localization::format("cli.report.summaryInterruptedFormat",
                                      "%@ fichier(s) traité(s), %@ échec(s), %@ non traité(s).",
                                      {processed, std::to_string(failures), std::to_string(notProcessed)});
    out += "\n";
    return out;
}

std::string jsonReport(const std::vector<ImageCompressionResult>& results) {
    Json array = Json::array();
    for (const ImageCompressionResult& result : results) array.push_back(result.toJson());
    try {
        return toPrettySortedJson(array) + "\n";
    } catch (const std::exception&) {
        // An encoding error yields an empty string, so printJSON then writes nothing.
        return {};
    }
}

void printHumanReadable(const std::vector<ImageCompressionResult>& results) {
    std::cout << humanReadableReport(results) << std::flush;
}

void printJSON(const std::vector<ImageCompressionResult>& results) {
    std::cout << jsonReport(results) << std::flush;
}

}  // namespace tessvane::cli
