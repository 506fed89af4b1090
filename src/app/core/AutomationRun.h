#pragma once

#include "app/core/EncodeAdmission.h"
#include "engine/CompressOptions.h"

#include <QVariant>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessvane {

// What one automation call brings to each of its compressions: the stop of
// the app's end, the app's shared encoding capacity, and the codec threads
// of a call that compresses one file at a time.
struct AutomationRun {
    std::stop_token stop;
    EncodeAdmission admission;
    int threads = 1;

    CompressOptions compressOptions() const;
};

// A path as automation callers write it: a "file:" URL or the path itself.
// Callers run elsewhere, with another working folder, so only absolute
// paths are taken as paths; nothing for a relative one.
std::optional<std::filesystem::path> automationPath(std::string_view text);

// A value of an a{sv} with the variants it may be wrapped in taken off.
QVariant unwrappedVariant(QVariant value);
// The value of any of the bus's number types; nothing for another kind.
std::optional<double> automationNumber(const QVariant& value);

// Creates the destination folder and its missing parents; an existing one
// is fine. Throws AutomationRequestError with the reason otherwise.
void createOutputFolder(const std::filesystem::path& folder);

}  // namespace tessvane
