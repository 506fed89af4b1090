#include "app/core/CompressScriptCommand.h"

#include "app/core/AutomationErrors.h"
#include "app/core/QtBridge.h"
#include "common/Json.h"
#include "common/Paths.h"
#include "engine/ImageCompressor.h"
#include "storage/ExportFilenameAllocator.h"
#include "storage/ExportProfile.h"
#include "storage/ExportProfileResolver.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QMetaType>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace tessvane::CompressScriptCommand {

namespace {

constexpr const char* kTo = "to";
constexpr const char* kFormat = "format";
constexpr const char* kQuality = "quality";
constexpr const char* kProfile = "profile";

bool appendPaths(const QVariant& value, std::vector<std::string>& paths);

// A string is a path as it stands; a file URL gives its path. Anything
// that only looks like a file URL but does not decode stays text, and the
// engine then says it finds no such file.
std::string pathText(const QString& text) {
    const std::string bytes = toStdString(text);
    if (bytes.starts_with("file:")) {
        if (const auto path = automationPath(bytes)) return path->string();
    }
    return bytes;
}

// Arrays the bus delivers without converting them (arrays of variants, of
// arrays): walked element by element. False at the first element that is
// not a path; every array entered is left again (each holds a reader of
// its own), so the walk reports instead of throwing.
bool appendPaths(const QDBusArgument& argument, std::vector<std::string>& paths) {
    switch (argument.currentType()) {
    case QDBusArgument::BasicType:
        return appendPaths(argument.asVariant(), paths);
    case QDBusArgument::VariantType: {
        QDBusVariant inner;
        argument >> inner;
        return appendPaths(inner.variant(), paths);
    }
    case QDBusArgument::ArrayType: {
        argument.beginArray();
        bool valid = true;
        while (valid && !argument.atEnd()) valid = appendPaths(argument, paths);
        argument.endArray();
        return valid;
    }
    default:
        return false;
    }
}

bool appendPaths(const QVariant& value, std::vector<std::string>& paths) {
    switch (value.metaType().id()) {
    case QMetaType::QString:
        paths.push_back(pathText(value.toString()));
        return true;
    case QMetaType::QStringList:
        for (const QString& text : value.toStringList()) paths.push_back(pathText(text));
        return true;
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        return appendPaths(value.value<QDBusVariant>().variant(), paths);
    }
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        return appendPaths(value.value<QDBusArgument>(), paths);
    }
    return false;
}

}  // namespace

std::vector<std::string> filePaths(const QVariant& directParameter) {
    if (!directParameter.isValid()) throw ScriptCommandError::invalidDirectParameter();
    std::vector<std::string> paths;
    if (!appendPaths(directParameter, paths)) throw ScriptCommandError::invalidDirectParameter();
    return paths;
}

Arguments arguments(const QVariantMap& named) {
    Arguments result;
    for (auto it = named.begin(); it != named.end(); ++it) {
        const QString& key = it.key();
        const QVariant value = unwrappedVariant(it.value());
        const bool isText = value.metaType().id() == QMetaType::QString;
        if (key == QLatin1String(kFormat)) {
            // Scripts write names loosely: any letter case, and a name that
            // is not a format falls back to the profile's or the default.
            if (isText) result.format = formatNamed(toStdString(value.toString()), FormatNameSpelling::anyCase);
        } else if (key == QLatin1String(kQuality)) {
            if (const auto number = automationNumber(value)) result.quality = *number;
        } else if (key == QLatin1String(kTo)) {
            if (isText && !value.toString().isEmpty()) {
                const std::string text = toStdString(value.toString());
                const auto folder = automationPath(text);
                if (!folder) throw AutomationRequestError::relativePath(text);
                result.destination = *folder;
            }
        } else if (key == QLatin1String(kProfile)) {
            if (isText) result.profile = toStdString(value.toString());
        } else {
            // A misspelt "to" would otherwise send the files to the default
            // profile's folder without a word.
            throw AutomationRequestError::unknownOption(toStdString(key), "to, format, quality, profile");
        }
    }
    return result;
}

Request request(const QVariant& directParameter, const QVariantMap& named) {
    Request result;
    result.paths = filePaths(directParameter);
    if (result.paths.empty()) throw ScriptCommandError::noFiles();
    result.arguments = arguments(named);
    return result;
}

Plan plan(const Request& request) {
    const Arguments& given = request.arguments;
    const ResolvedExportSettings settings =
        ExportProfileResolver::resolve(given.profile, given.quality, given.format, given.destination);
    if (!settings.outputDirectory) throw ScriptCommandError::missingOutputDirectory();
    Plan result;
    result.paths = request.paths;
    result.folder = *settings.outputDirectory;
    result.format = settings.format;
    result.quality = settings.quality;
    createOutputFolder(result.folder);

    // Relative to what? The caller's working folder is not ours.
    const auto isAbsolute = [](const std::string& path) { return std::filesystem::path(path).is_absolute(); };
    std::vector<std::string> sources;
    std::copy_if(result.paths.begin(), result.paths.end(), std::back_inserter(sources), isAbsolute);
    auto allocator = std::make_shared<ExportFilenameAllocator>(ExportFilenameAllocator::forBatch(sources, result.folder));
    for (const std::string& path : result.paths) {
        if (!isAbsolute(path)) {
            result.names.emplace_back();
            continue;
        }
        result.names.emplace_back(allocator->filename(baseNameWithoutExtension(path), fileExtension(result.format)));
    }
    result.reservation = std::move(allocator);
    return result;
}

std::string perform(const Plan& plan, const AutomationRun& run) {
    const CompressOptions options = run.compressOptions();
    Json report = Json::array();
    for (std::size_t index = 0; index < plan.paths.size(); ++index) {
        const std::string& path = plan.paths[index];
        ImageCompressionResult result;
        if (run.stop.stop_requested()) {
            result = ImageCompressionResult::cancellation(path, ImageCompressor::fileSize(path));
        } else if (!plan.names[index]) {
            result = ImageCompressionResult::failure(path, 0,
                                                     AutomationRequestError::relativePath(path).localizedDescription());
        } else {
            result = ImageCompressor::compress(path, plan.folder, plan.format, plan.quality, plan.names[index], options);
        }
        report.push_back(result.toJson());
    }
    try {
        return toCompactSortedJson(report);
    } catch (const JsonCodingError&) {
        return "[]";
    }
}

}  // namespace tessvane::CompressScriptCommand
