#include "app/core/LocalAPIRouter.h"

#include "app/core/AppSettings.h"
#include "app/core/LocalAPIRequestReader.h"
#include "app/core/QtBridge.h"
#include "common/AtomicFile.h"
#include "common/Text.h"
#include "common/Uuid.h"
#include "engine/FileErrors.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <set>

namespace tessvane {

namespace {

constexpr std::string_view kUnauthorized = "Missing or invalid Authorization token";
constexpr std::string_view kUnknownRoute = "Unknown route";
constexpr std::string_view kQualityRange = "quality must be between 1 and 100";
constexpr std::string_view kSettingsBody = R"(Expected JSON body: {"quality": Double?, "format": String?, "profile": String?})";
constexpr std::string_view kImageQualityBody =
    R"(Expected JSON body: {"quality": Double?} (omit/null to follow the global slider))";
constexpr std::string_view kImportBody = R"(Expected JSON body: {"paths": [String]})";
constexpr std::string_view kExportBody =
    R"(Expected JSON body: {"folder": String, "waitTimeoutSeconds": Double?, "profile": String?})";
constexpr std::string_view kSingleExportBody = R"(Expected JSON body: {"path": String, "waitTimeoutSeconds": Double?})";
constexpr std::string_view kProfileBody =
    R"(Expected JSON body: {"name": String, "format": String, "quality": Double, "destinationFolder": String?})";
constexpr double kDefaultWaitSeconds = 30;

// A request body that does not have the expected shape.
struct BodyError {};

// The body as an object whose keys are read by the functions below.
Json objectBody(const std::string& body) {
    std::optional<Json> json = parseJson(body);
    if (!json || !json->is_object()) throw BodyError();
    return std::move(*json);
}

std::optional<double> optionalNumber(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw BodyError();
    return it->get<double>();
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw BodyError();
    return it->get<std::string>();
}

std::string requiredText(const Json& object, const char* key) {
    std::optional<std::string> text = optionalText(object, key);
    if (!text) throw BodyError();
    return *text;
}

double requiredNumber(const Json& object, const char* key) {
    const std::optional<double> number = optionalNumber(object, key);
    if (!number) throw BodyError();
    return *number;
}

bool isValidQuality(double quality) {
    return quality >= 1 && quality <= 100;
}

std::optional<ImageFormat> formatNamed(const std::string& text) {
    return imageFormatFromRawValue(text);
}

std::string unknownFormatMessage(const std::string& text) {
    std::string list = "[";
    for (std::size_t i = 0; i < kAllImageFormats.size(); ++i) {
        if (i > 0) list += ", ";
        list += "\"" + std::string(rawValue(kAllImageFormats[i])) + "\"";
    }
    list += "]";
    return "Unknown format '" + text + "' \u2014 expected one of " + list;
}

std::string noProfileMessage(const std::string& name) {
    return "No profile named '" + name + "'";
}

std::string noImageMessage(const std::string& id) {
    return "No image with id '" + id + "'";
}

std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// A path as a client gave it, made absolute against the program's working
// folder the way a file URL built from it would be.
std::filesystem::path absolutePath(const std::string& text) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(text, ignored);
    return absolute.empty() ? std::filesystem::path(text) : absolute;
}

bool isFolder(const std::string& text) {
    std::error_code ignored;
    return !text.empty() && std::filesystem::is_directory(text, ignored);
}

// What is wrong with a path that exists but is no file to decode: a folder,
// or a FIFO, device or socket. The texts are the ones tessvane-cli gives, in
// the language of the workspace's own import failures.
std::optional<std::string> notAnImageFileText(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) return std::nullopt;
    if (std::filesystem::is_directory(status)) {
        return readErrorText(std::make_error_code(std::errc::is_a_directory), path);
    }
    if (!std::filesystem::is_regular_file(status)) return readErrorText(FileKindError::notRegularFile, path);
    return std::nullopt;
}

void addSizes(Json& dto, const ImportedImage& image) {
    if (image.encodeState().kind() != EncodeState::Kind::ready) return;
    const qint64 size = image.encodeState().sizeBytes();
    dto["compressedSizeBytes"] = size;
    dto["ratio"] = 1.0 - static_cast<double>(size) / static_cast<double>(std::max<std::int64_t>(image.originalSizeBytes(), 1));
}

Json imageDTO(const ImportedImage& image) {
    Json dto = Json::object();
    dto["id"] = uuidText(image.id());
    dto["name"] = image.source().filename().string();
    dto["originalFormat"] = std::string(rawValue(image.originalFormat()));
    dto["originalSizeBytes"] = image.originalSizeBytes();
    dto["width"] = image.width();
    dto["height"] = image.height();
    dto["isAnimated"] = image.frameCount() > 1;
    dto["frameCount"] = image.frameCount();
    if (image.qualityOverride()) dto["qualityOverride"] = *image.qualityOverride();
    dto["state"] = image.encodeState().name().toStdString();
    addSizes(dto, image);
    if (image.encodeState().kind() == EncodeState::Kind::failed) {
        dto["error"] = image.encodeState().message().toStdString();
    }
    return dto;
}

Json exportResultDTO(const ExportOutcome& outcome) {
    Json dto = Json::object();
    dto["id"] = uuidText(outcome.image->id());
    dto["name"] = outcome.image->source().filename().string();
    dto["originalSizeBytes"] = outcome.image->originalSizeBytes();
    addSizes(dto, *outcome.image);
    if (outcome.destination) dto["destination"] = outcome.destination->string();
    if (outcome.errorDescription) dto["error"] = outcome.errorDescription->toStdString();
    return dto;
}

Json profileDTO(const ExportProfile& profile) {
    Json dto = Json::object();
    dto["id"] = profile.id.toString();
    dto["name"] = profile.name;
    dto["format"] = std::string(rawValue(profile.format));
    dto["quality"] = profile.quality;
    if (profile.destinationFolder) dto["destinationFolder"] = profile.destinationFolder->string();
    return dto;
}

std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) out.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

}  // namespace

LocalAPIRouter::LocalAPIRouter(BatchViewModel& model) : m_model(&model) {}

bool LocalAPIRouter::authorize(const LocalAPIRequest& request, std::string_view token) {
    const auto header = request.headers.find("authorization");
    if (header == request.headers.end()) return false;
    // HTTP's scheme names ignore case ("bearer" is "Bearer"); one space
    // separates the scheme from the token. A header sent twice arrives as a
    // list and matches nothing.
    constexpr std::string_view kScheme = "bearer ";
    const std::string_view given = header->second;
    if (given.size() != kScheme.size() + token.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = given[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
    }
    // Every byte of the token is looked at whatever the first difference:
    // how long the check takes says nothing about how much of a guess was
    // right.
    const std::string_view givenToken = given.substr(kScheme.size());
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        difference |= static_cast<unsigned char>(givenToken[i] ^ token[i]);
    }
    return difference == 0;
}

const ExportProfile* LocalAPIRouter::findProfile(std::string_view name) const {
    return findExportProfile(m_model->exportProfiles(), name);
}

QCoro::Task<LocalAPIResponse> LocalAPIRouter::handle(LocalAPIRequest request) {
    if (!authorize(request, LocalAPISettings::token().toStdString())) {
        co_return LocalAPIResponse::error(401, kUnauthorized);
    }
    if (!m_model) co_return LocalAPIResponse::error(500, "Internal Server Error");
    try {
        auto routing = route(request);
        co_return co_await routing;
    } catch (const BodyError&) {
        // Each route turns its own body errors into its message; one that
        // escapes is a fault of ours.
        co_return LocalAPIResponse::error(500, "Internal Server Error");
    } catch (const std::exception&) {
        co_return LocalAPIResponse::error(500, "Internal Server Error");
    }
}

QCoro::Task<LocalAPIResponse> LocalAPIRouter::route(const LocalAPIRequest& request) {
    std::vector<std::string> parts = segments(request.path);
    if (parts.empty() || parts.front() != "v1") co_return LocalAPIResponse::error(404, kUnknownRoute);
    parts.erase(parts.begin());
    const std::string& method = request.method;

    if (parts.size() == 1) {
        const std::string& name = parts[0];
        if (method == "GET" && name == "status") co_return status();
        if (method == "GET" && name == "images") co_return imagesList();
        if (method == "POST" && name == "settings") co_return updateSettings(request);
        if (method == "POST" && name == "clear") co_return clearAll();
        if (method == "GET" && name == "profiles") co_return profilesList();
        if (method == "POST" && name == "profiles") co_return upsertProfile(request);
        if (method == "POST" && name == "import") {
            auto importing = importFiles(request);
            co_return co_await importing;
        }
        if (method == "POST" && name == "export") {
            auto exporting = exportAll(request);
            co_return co_await exporting;
        }
    } else if (parts.size() == 2) {
        if (method == "DELETE" && parts[0] == "profiles") co_return deleteProfile(parts[1]);
        if (method == "DELETE" && parts[0] == "images") co_return removeImage(parts[1]);
    } else if (parts.size() == 3 && parts[0] == "images") {
        if (method == "POST" && parts[2] == "quality") co_return updateQuality(parts[1], request);
        if (method == "POST" && parts[2] == "export") {
            auto exporting = exportSingleImage(parts[1], request);
            co_return co_await exporting;
        }
    }
    co_return LocalAPIResponse::error(404, kUnknownRoute);
}

LocalAPIResponse LocalAPIRouter::status() const {
    Json dto = Json::object();
    const QString version = QCoreApplication::applicationVersion();
    dto["appVersion"] = version.isEmpty() ? std::string("unknown") : version.toStdString();
    dto["apiVersion"] = "v1";
    dto["imageCount"] = m_model->images().size();
    dto["isEncoding"] = m_model->isEncoding();
    dto["quality"] = m_model->quality();
    dto["outputFormat"] = std::string(rawValue(m_model->outputFormat()));
    Json formats = Json::array();
    for (const ImageFormat format : kAllImageFormats) formats.push_back(std::string(rawValue(format)));
    dto["availableFormats"] = formats;
    return LocalAPIResponse::json(200, dto);
}

LocalAPIResponse LocalAPIRouter::imagesList() const {
    Json list = Json::array();
    for (const ImportedImagePtr& image : m_model->images()) list.push_back(imageDTO(*image));
    return LocalAPIResponse::json(200, list);
}

LocalAPIResponse LocalAPIRouter::updateSettings(const LocalAPIRequest& request) {
    std::optional<double> quality;
    std::optional<std::string> format;
    std::optional<std::string> profileName;
    try {
        const Json body = objectBody(request.body);
        quality = optionalNumber(body, "quality");
        format = optionalText(body, "format");
        profileName = optionalText(body, "profile");
    } catch (const BodyError&) {
        return LocalAPIResponse::error(400, kSettingsBody);
    }
    // Each step takes effect at once; a later refusal does not undo it.
    if (profileName) {
        const ExportProfile* profile = findProfile(*profileName);
        if (!profile) return LocalAPIResponse::error(404, noProfileMessage(*profileName));
        m_model->applyExportProfile(*profile);
    }
    if (quality) {
        if (!isValidQuality(*quality)) return LocalAPIResponse::error(400, kQualityRange);
        m_model->setQuality(*quality);
    }
    if (format) {
        const std::optional<ImageFormat> chosen = formatNamed(*format);
        if (!chosen) return LocalAPIResponse::error(400, unknownFormatMessage(*format));
        m_model->setOutputFormat(*chosen);
    }
    return status();
}

LocalAPIResponse LocalAPIRouter::clearAll() {
    const std::size_t count = m_model->images().size();
    m_model->clearAll();
    Json body = Json::object();
    body["cleared"] = count;
    return LocalAPIResponse::json(200, body);
}

LocalAPIResponse LocalAPIRouter::updateQuality(const std::string& idText, const LocalAPIRequest& request) {
    const QUuid id = QUuid::fromString(QString::fromStdString(idText));
    const ImportedImagePtr image = id.isNull() ? nullptr : m_model->image(id);
    if (!image) return LocalAPIResponse::error(404, noImageMessage(idText));
    std::optional<double> quality;
    try {
        quality = optionalNumber(objectBody(request.body), "quality");
    } catch (const BodyError&) {
        return LocalAPIResponse::error(400, kImageQualityBody);
    }
    if (quality && !isValidQuality(*quality)) return LocalAPIResponse::error(400, kQualityRange);
    m_model->setQualityOverride(image, quality);
    return LocalAPIResponse::json(200, imageDTO(*image));
}

LocalAPIResponse LocalAPIRouter::removeImage(const std::string& idText) {
    const QUuid id = QUuid::fromString(QString::fromStdString(idText));
    const ImportedImagePtr image = id.isNull() ? nullptr : m_model->image(id);
    if (!image) return LocalAPIResponse::error(404, noImageMessage(idText));
    m_model->removeImage(image);
    Json body = Json::object();
    body["removed"] = true;
    return LocalAPIResponse::json(200, body);
}

QCoro::Task<LocalAPIResponse> LocalAPIRouter::importFiles(LocalAPIRequest request) {
    std::vector<std::string> paths;
    try {
        const Json body = objectBody(request.body);
        const auto list = body.find("paths");
        if (list == body.end() || !list->is_array()) throw BodyError();
        for (const Json& path : *list) {
            if (!path.is_string()) throw BodyError();
            paths.push_back(path.get<std::string>());
        }
    } catch (const BodyError&) {
        co_return LocalAPIResponse::error(400, kImportBody);
    }
    QPointer<BatchViewModel> model = m_model;
    std::set<QUuid> knownImages;
    for (const ImportedImagePtr& image : model->images()) knownImages.insert(image->id());
    Json failed = Json::array();
    std::vector<std::filesystem::path> collected;
    const auto refuse = [&failed](const std::string& path, const std::string& message) {
        Json failure = Json::object();
        failure["path"] = path;
        failure["error"] = message;
        failed.push_back(failure);
    };
    for (const std::string& path : paths) {
        std::error_code ignored;
        if (path.empty() || !std::filesystem::exists(path, ignored)) {
            refuse(path, "File not found");
        } else if (std::optional<std::string> notAFile = notAnImageFileText(path)) {
            refuse(path, *notAFile);
        } else {
            collected.push_back(absolutePath(path));
        }
    }
    std::set<QUuid> knownFailures;
    for (const ImportFailure& failure : model->importFailures()) knownFailures.insert(failure.id);

    auto importing = model->importFiles(collected);
    co_await importing;
    if (!model) co_return LocalAPIResponse::error(500, "Internal Server Error");

    Json imported = Json::array();
    for (const ImportedImagePtr& image : model->images()) {
        if (!knownImages.count(image->id())) imported.push_back(uuidText(image->id()));
    }
    for (const ImportFailure& failure : model->importFailures()) {
        if (knownFailures.count(failure.id)) continue;
        if (std::find(collected.begin(), collected.end(), failure.path) == collected.end()) continue;
        Json entry = Json::object();
        entry["path"] = failure.path.string();
        entry["error"] = failure.message.toStdString();
        failed.push_back(entry);
    }
    Json result = Json::object();
    result["imported"] = imported;
    result["failed"] = failed;
    co_return LocalAPIResponse::json(200, result);
}

QCoro::Task<LocalAPIResponse> LocalAPIRouter::exportAll(LocalAPIRequest request) {
    std::optional<std::string> folderText;
    std::optional<std::string> profileName;
    std::optional<double> wait;
    try {
        const Json body = objectBody(request.body);
        folderText = optionalText(body, "folder");
        profileName = optionalText(body, "profile");
        wait = optionalNumber(body, "waitTimeoutSeconds");
        optionalText(body, "path");
    } catch (const BodyError&) {
        co_return LocalAPIResponse::error(400, kExportBody);
    }
    if (!folderText && !profileName) co_return LocalAPIResponse::error(400, kExportBody);
    if (profileName) {
        const ExportProfile* profile = findProfile(*profileName);
        if (!profile) co_return LocalAPIResponse::error(404, noProfileMessage(*profileName));
        m_model->applyExportProfile(*profile);
        if (!folderText) {
            if (!profile->destinationFolder) {
                co_return LocalAPIResponse::error(
                    400, "Profile '" + *profileName + "' has no destination folder \u2014 pass \"folder\" explicitly");
            }
            folderText = profile->destinationFolder->string();
        }
    }
    if (!isFolder(*folderText)) co_return LocalAPIResponse::error(400, "folder does not exist: " + *folderText);

    QPointer<BatchViewModel> model = m_model;
    auto waiting = model->waitForEncodingToFinish(wait.value_or(kDefaultWaitSeconds));
    co_await waiting;
    if (!model) co_return LocalAPIResponse::error(500, "Internal Server Error");
    Json results = Json::array();
    for (const ExportOutcome& outcome : model->exportAll(absolutePath(*folderText))) {
        results.push_back(exportResultDTO(outcome));
    }
    co_return LocalAPIResponse::json(200, results);
}

QCoro::Task<LocalAPIResponse> LocalAPIRouter::exportSingleImage(std::string idText, LocalAPIRequest request) {
    const QUuid id = QUuid::fromString(QString::fromStdString(idText));
    const ImportedImagePtr image = id.isNull() ? nullptr : m_model->image(id);
    if (!image) co_return LocalAPIResponse::error(404, noImageMessage(idText));
    std::optional<std::string> path;
    std::optional<double> wait;
    try {
        const Json body = objectBody(request.body);
        path = optionalText(body, "path");
        wait = optionalNumber(body, "waitTimeoutSeconds");
        optionalText(body, "folder");
        optionalText(body, "profile");
    } catch (const BodyError&) {
        co_return LocalAPIResponse::error(400, kSingleExportBody);
    }
    if (!path) co_return LocalAPIResponse::error(400, kSingleExportBody);

    QPointer<BatchViewModel> model = m_model;
    auto waiting = model->waitForEncodingToFinish(wait.value_or(kDefaultWaitSeconds));
    co_await waiting;
    if (!model) co_return LocalAPIResponse::error(500, "Internal Server Error");
    const std::filesystem::path destination = absolutePath(*path);
    ExportOutcome outcome{image, std::nullopt, std::nullopt};
    if (model->exportSingle(image, destination)) {
        outcome.destination = destination;
    } else {
        outcome.errorDescription = image->exportError();
    }
    co_return LocalAPIResponse::json(200, exportResultDTO(outcome));
}

LocalAPIResponse LocalAPIRouter::profilesList() const {
    Json list = Json::array();
    for (const ExportProfile& profile : m_model->exportProfiles()) list.push_back(profileDTO(profile));
    return LocalAPIResponse::json(200, list);
}

LocalAPIResponse LocalAPIRouter::upsertProfile(const LocalAPIRequest& request) {
    std::string name;
    std::string formatText;
    double quality = 0;
    std::optional<std::string> folderText;
    try {
        const Json body = objectBody(request.body);
        name = requiredText(body, "name");
        formatText = requiredText(body, "format");
        quality = requiredNumber(body, "quality");
        folderText = optionalText(body, "destinationFolder");
    } catch (const BodyError&) {
        return LocalAPIResponse::error(400, kProfileBody);
    }
    name = trimmedWhitespace(name);
    if (name.empty()) return LocalAPIResponse::error(400, "name must not be empty");
    const std::optional<ImageFormat> format = formatNamed(formatText);
    if (!format) return LocalAPIResponse::error(400, unknownFormatMessage(formatText));
    if (!isValidQuality(quality)) return LocalAPIResponse::error(400, kQualityRange);
    if (folderText && !isFolder(*folderText)) {
        return LocalAPIResponse::error(400, "destinationFolder does not exist: " + *folderText);
    }
    const ExportProfile* existing = findProfile(name);
    ExportProfile profile;
    profile.id = existing ? existing->id : Uuid::random();
    profile.name = name;
    profile.format = *format;
    profile.quality = quality;
    if (folderText) profile.destinationFolder = absolutePath(*folderText);
    profile.isDefault = existing ? existing->isDefault : false;
    m_model->upsertExportProfile(profile);
    return LocalAPIResponse::json(200, profileDTO(profile));
}

LocalAPIResponse LocalAPIRouter::deleteProfile(const std::string& segment) {
    const std::string name = percentDecodedText(segment);
    const ExportProfile* profile = findProfile(name);
    if (!profile) return LocalAPIResponse::error(404, noProfileMessage(name));
    m_model->deleteExportProfile(*profile);
    Json body = Json::object();
    body["removed"] = true;
    return LocalAPIResponse::json(200, body);
}

}  // namespace tessvane
