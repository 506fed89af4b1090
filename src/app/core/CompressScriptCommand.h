#pragma once

#include "app/core/AutomationRun.h"
#include "engine/ImageFormat.h"
#include "storage/ExportFilenameAllocator.h"

#include <QVariant>
#include <QVariantMap>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The scripting command: compresses a list of files into a folder, one
// after the other, and answers the JSON report of every file. It calls the
// engine directly, never the batch window, with the settings resolved from
// its arguments and the export profiles.
namespace tessvane::CompressScriptCommand {

// The named arguments; a value of another kind than the one expected
// counts as absent.
struct Arguments {
    std::optional<ImageFormat> format;      // "format", any letter case
    std::optional<double> quality;          // "quality", any number
    std::optional<std::filesystem::path> destination;  // "to", a path or a file URL
    std::optional<std::string> profile;     // "profile", as given
};

// The files of the direct parameter: a path, a file URL, or a list of
// them (lists may nest), in order. Throws ScriptCommandError for anything
// else, anywhere in the lists.
std::vector<std::string> filePaths(const QVariant& directParameter);

// Throws AutomationRequestError for a name the command does not know and
// for a relative destination.
Arguments arguments(const QVariantMap& named);

// The call as received, checked: its files and its named arguments.
struct Request {
    std::vector<std::string> paths;
    Arguments arguments;
};

// Reads and checks the call without touching any file, so that it can run
// where the call arrives. Throws ScriptCommandError (direct parameter
// unusable, no file) or AutomationRequestError (named arguments).
Request request(const QVariant& directParameter, const QVariantMap& named);

// What a call will do, fixed where it arrives: the settings resolved, the
// folder made and every output's name taken. Calls that arrive together
// then never take one name, however late their worker threads start; the
// names stay taken (and the sources protected) while a copy of the plan
// lives.
struct Plan {
    std::vector<std::string> paths;
    std::filesystem::path folder;
    ImageFormat format = ImageFormat::jpeg;
    double quality = 75;
    std::vector<std::optional<std::string>> names;  // per path; none for a relative one
    std::shared_ptr<const ExportFilenameAllocator> reservation;
};

// Throws ProfileNotFoundError, ScriptCommandError (no folder) or
// AutomationRequestError (folder not made); compresses nothing.
Plan plan(const Request& request);

// Runs the command; the compact JSON array of the results, keys sorted. A
// file that fails only carries its error in its record.
std::string perform(const Plan& plan, const AutomationRun& run);

}  // namespace tessvane::CompressScriptCommand
