/*
 * Holds the helpers both automation calls share. One turns a run's stop token, shared encoding
 * capacity and thread count into CompressOptions. Others read the paths callers send and the
 * values of an a{sv} option map. The last creates the output folder. A path is accepted only when
 * it is absolute or a file: URL. A number is read only from the bus's numeric types.
 */
#include "app/core/AutomationRun.h"

#include "app/core/AutomationErrors.h"
#include "common/FileURL.h"

#include <QDBusVariant>
#include <QMetaType>

#include <system_error>

namespace tessvane {

CompressOptions AutomationRun::compressOptions() const {
    CompressOptions options;
    options.threads = threads;
    options.stopToken = stop;
    // An empty admission leaves options.admission unset. Each compression then takes what it
    // needs.
    if (admission) {
        // The init-captures copy admission and the stop token. The callback therefore outlives
        // this AutomationRun, and each admission check sees this run's stop.
        options.admission = [admission = admission, stop = stop](std::uint64_t peakBytes) {
            return admission(peakBytes, stop);
        };
    }
    return options;
}

std::optional<std::filesystem::path> automationPath(std::string_view text) {
    // The prefix check is case-sensitive. Any other text is treated as a plain path.
    if (text.starts_with("file:")) {
        // A URL that does not decode is not a path either.
        return pathFromFileURL(text);
    }
    std::filesystem::path path(text);
    // For example, "photos/a.png" gives nothing, while "/tmp/a.png" is returned as is.
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

QVariant unwrappedVariant(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    return value;
}

std::optional<double> automationNumber(const QVariant& value) {
    // Bool, strings and every type not listed give nothing, so a quoted "80" is not taken as a
    // number.
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

void createOutputFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // This throws for failures such as a denied permission, with the system's message as the
    // reason.
    if (error) throw AutomationRequestError::folderNotCreated(folder.string(), error.message());
    // create_directories succeeds on an existing file of that name.
    if (!std::filesystem::is_directory(folder, error)) {
        // std::errc::not_a_directory supplies a standard reason text for the case where a file
        // already has the folder's name.
        throw AutomationRequestError::folderNotCreated(
            folder.string(), std::make_error_code(std::errc::not_a_directory).message());
    }
}

}  // namespace tessvane
