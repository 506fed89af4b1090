/*
 * Turns the argument list of a compression run into Options. parseArguments walks the arguments
 * left to right, taking the value after each option that needs one, and checks numbers with
 * parseDecimal and parseInteger. It then passes the profile name, quality, format and folder to
 * ExportProfileResolver, whose result gives the final quality, format and output directory.
 * renderDouble formats a rejected quality for its error message. Each problem is reported by
 * throwing CLIError, while --help throws HelpRequested.
 */
#include "cli/ArgumentParser.h"

#include "common/Localization.h"
#include "common/LocalizedError.h"
#include "common/System.h"
#include "common/Text.h"
#include "storage/ExportProfile.h"
#include "storage/ExportProfileResolver.h"

#include <locale.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace tessvane::cli {
namespace {

const std::string& argumentAfter(const std::vector<std::string>& arguments, size_t index,
                                 const std::string& message) {
    // Throws when the option is the last argument, so a trailing "--output" reports that option's
    // own message instead of reading past the end.
    if (index + 1 >= arguments.size()) throw CLIError{message};
    return arguments[index + 1];
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
    // Without the empty check, strtod would consume nothing and leave end at the start, which
    // equals the end of an empty copy, so "" would read as 0. Leading blanks are refused because
    // strtod would silently skip them.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // strtod follows LC_NUMERIC; a French locale must not turn "55.5" into an error.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod reads up to a NUL, and a string_view need not end in one, so the text is copied
    // first.
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    // Any leftover character fails the parse: "55.5x" stops at the x, and trailing blanks are
    // refused too.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<long long> parseInteger(std::string_view text) {
    // from_chars does not accept '+', so one is stripped here: "+7" parses as 7.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;  // "+-3"
    }
    // A lone "+" (empty after stripping) or "-" is no number.
    if (text.empty() || (text.front() == '-' && text.size() == 1)) return std::nullopt;
    // from_chars takes a leading "-" but nothing else besides digits.
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow gives result_out_of_range, so "9223372036854775808" is refused; trailing text such
    // as "4x" leaves end short of the text's end.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string renderDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits, as d.ddde±x.
    char buffer[64];
    // Without a precision, to_chars gives the shortest digits that read back to the same double:
    // 150 becomes "1.5e+02".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const bool negative = scientific.front() == '-';
    const size_t ePosition = scientific.find('e');
    std::string digits;
    // Keeps only the digits, dropping sign and point: "1.5e+02" gives "15".
    for (size_t i = negative ? 1 : 0; i < ePosition; ++i) {
        if (scientific[i] != '.') digits.push_back(scientific[i]);
    }
    // For 150 the exponent is 2 and decimalExponent is 3, since 150 = 0.15 × 10^3.
    const int exponent = std::stoi(scientific.substr(ePosition + 1));
    const int decimalExponent = exponent + 1;  // value = 0.digits × 10^decimalExponent

    std::string out = negative ? "-" : "";
    // Scientific below about 0.0001 or above 2^53. 0.0001 ("1e-04", decimalExponent -3) stays
    // plain, while 0.00001 becomes "1e-05" and 1e20 becomes "1e+20".
    if (decimalExponent < -3 || std::fabs(value) > 9007199254740992.0) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        const int shown = std::abs(exponent);
        out += exponent < 0 ? "e-" : "e+";
        // The exponent always shows at least two digits, as in "e-05".
        if (shown < 10) out += "0";
        out += std::to_string(shown);
    } else if (decimalExponent <= 0) {
        // 0.05 is "5e-02": decimalExponent -1 gives "0." plus one zero plus "5", so "0.05".
        out += "0." + std::string(static_cast<size_t>(-decimalExponent), '0') + digits;
    } else if (static_cast<size_t>(decimalExponent) >= digits.size()) {
        // Whole numbers get zeros and ".0": digits "15" with decimalExponent 3 give "150.0".
        out += digits + std::string(static_cast<size_t>(decimalExponent) - digits.size(), '0') + ".0";
    } else {
        // 55.5 is "5.55e+01": digits "555" split after 2 give "55.5".
        out += digits.substr(0, static_cast<size_t>(decimalExponent)) + "." +
               digits.substr(static_cast<size_t>(decimalExponent));
    }
    return out;
}

Options parseArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> paths;
    std::optional<double> quality;
    std::optional<ImageFormat> format;
    std::optional<std::string> outputPath;
    std::optional<std::string> profileName;
    bool json = false;
    // Without --jobs, one file per active processor.
    long long jobs = activeProcessorCount();

    // i advances by 2 past options that take a value and by 1 past flags and paths.
    for (size_t i = 0; i < arguments.size();) {
        const std::string& argument = arguments[i];
        if (argument == "--quality") {
            const std::string qualityExpected =
                Localization::format("cli.qualityExpected", "--quality attend un nombre entre 1 et 100");
            const std::string& raw = argumentAfter(arguments, i, qualityExpected);
            const std::optional<double> value = parseDecimal(raw);
            // A value that is not a number gets the same message as a missing one.
            if (!value) throw CLIError{qualityExpected};
            // The out-of-range message shows the parsed value, so "150" is reported as "150.0".
            if (!isValidQuality(*value)) {
                throw CLIError{Localization::format("cli.qualityOutOfRangeFormat",
                                                    "--quality doit être entre 1 et 100 (reçu %@)",
                                                    {renderDouble(*value)})};
            }
            quality = value;
            i += 2;
        } else if (argument == "--format") {
            const std::string message =
                Localization::format("cli.formatExpectedFormat", "--format attend l'une de ces valeurs : %@",
                                     {joinedRawValues(", ")});
            if (i + 1 >= arguments.size()) throw CLIError{message};
            // Typed by people: any letter case.
            const auto value = formatNamed(arguments[i + 1], FormatNameSpelling::anyCase);
            if (!value) throw CLIError{message};
            format = value;
            i += 2;
        } else if (argument == "--output") {
            outputPath = argumentAfter(
                arguments, i,
                Localization::format("cli.outputExpected", "--output attend un chemin de dossier"));
            i += 2;
        } else if (argument == "--profile") {
            profileName = argumentAfter(
                arguments, i,
                Localization::format("cli.profileExpected", "--profile attend un nom de profil"));
            i += 2;
        } else if (argument == "--jobs") {
            const std::string jobsExpected =
                Localization::format("cli.jobsExpected", "--jobs attend un entier positif");
            const std::string& raw = argumentAfter(arguments, i, jobsExpected);
            const std::optional<long long> value = parseInteger(raw);
            if (!value || *value <= 0) throw CLIError{jobsExpected};
            jobs = *value;
            i += 2;
        } else if (argument == "--json") {
            json = true;
            i += 1;
        } else if (argument == "--help" || argument == "-h") {
            throw HelpRequested{};
        } else if (argument.starts_with("--")) {
            throw CLIError{
                Localization::format("cli.unknownOptionFormat", "Option inconnue : %@", {argument})};
        } else {
            paths.push_back(argument);
            i += 1;
        }
    }

    // Checked after the loop, so options and files may come in any order.
    if (paths.empty())
        throw CLIError{Localization::format("cli.noInputFiles", "Aucun fichier à compresser.")};

    std::optional<std::filesystem::path> explicitFolder;
    if (outputPath) {
        std::filesystem::path folder = std::filesystem::absolute(*outputPath);
        // A trailing "." or "/" ("--output .") would show in every destination.
        while (folder.filename() == "." || (folder.filename().empty() && folder.has_relative_path())) {
            folder = folder.parent_path();
        }
        explicitFolder = folder;
    }

    ResolvedExportSettings settings;
    try {
        settings = ExportProfileResolver::resolve(profileName, quality, format, explicitFolder);
    } catch (const LocalizedError& error) {
        // Resolver errors become CLIError so that the caller handles a single error type.
        throw CLIError{error.localizedDescription()};
    }
    // The resolver may still find no folder when neither --output nor the profile gives one.
    if (!settings.outputDirectory) {
        throw CLIError{Localization::format("cli.outputRequired", "--output <dossier> est obligatoire.")};
    }

    Options options;
    options.inputPaths = std::move(paths);
    options.quality = settings.quality;
    options.format = settings.format;
    options.outputDirectory = *settings.outputDirectory;
    options.jsonOutput = json;
    options.jobs = jobs;
    return options;
}

}  // namespace tessvane::cli
