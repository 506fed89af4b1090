/*
 * Routes authorized local API requests to actions on the workspace's BatchViewModel. handle checks
 * the bearer token, matches the path after "/v1" against a fixed table of method and pattern
 * pairs, and runs either a plain handler or a coroutine. A body of the wrong shape is thrown as
 * BodyError, which handle turns into a 400 carrying the route's usage text. Handlers that wait
 * (import, export) hold the model through a QPointer and answer 500 if it is gone when they
 * resume.
 */
#include "app/core/LocalAPIRouter.h"

#include "app/core/AppSettings.h"
#include "app/core/LocalAPIPayloads.h"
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
// These usage texts are the 400 bodies for a body of the wrong shape; a route given no text reads
// no body.
constexpr std::string_view kSettingsBody = R"(Expected JSON body: {"quality": Double?, "format": String?, "profile": String?})";
constexpr std::string_view kImageQualityBody =
    R"(Expected JSON body: {"quality": Double?} (omit/null to follow the global slider))";
constexpr std::string_view kImportBody = R"(Expected JSON body: {"paths": [String]})";
constexpr std::string_view kExportBody =
    R"(Expected JSON body: {"folder": String, "waitTimeoutSeconds": Double?, "profile": String?})";
constexpr std::string_view kSingleExportBody = R"(Expected JSON body: {"path": String, "waitTimeoutSeconds": Double?})";
constexpr std::string_view kProfileBody =
    R"(Expected JSON body: {"name": String, "format": String, "quality": Double, "destinationFolder": String?})";
// Seconds an export waits for encoding to finish when the body gives no waitTimeoutSeconds.
constexpr double kDefaultWaitSeconds = 30;

// A request body that does not have the expected shape.
struct BodyError {};

// The body as an object whose keys are read by the functions below.
Json objectBody(const std::string& body) {
    // Text that does not parse, or JSON that is not an object, such as an array or a number, is a
    // shape error.
    std::optional<Json> json = parseJson(body);
    if (!json || !json->is_object()) throw BodyError();
    return std::move(*json);
}

std::optional<double> optionalNumber(const Json& object, const char* key) {
    const auto it = object.find(key);
    // A missing key and an explicit null both read as absent, so a client may send null for "not
    // given"; any other non-number type is a shape error.
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw BodyError();
    // Integers are read as doubles: 80 becomes 80.0.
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
    // Null is refused here as well as absence, since optionalText reports both as nothing.
    if (!text) throw BodyError();
    return *text;
}

double requiredNumber(const Json& object, const char* key) {
    const std::optional<double> number = optionalNumber(object, key);
    if (!number) throw BodyError();
    return *number;
}

// Clients match on the names the API writes: only those are read.
std::optional<ImageFormat> formatNamed(const std::string& text) {
    return tessvane::formatNamed(text, FormatNameSpelling::exact);
}

std::string unknownFormatMessage(const std::string& text) {
    std::string list = "[";
    // Lists every format in kAllImageFormats order, quoted and comma-separated, such as ["a",
    // "b"], so the 400 message shows every accepted spelling.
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

// A path as a client gave it, made absolute against the program's working
// folder the way a file URL built from it would be.
std::filesystem::path absolutePath(const std::string& text) {
    std::error_code ignored;
    // On failure absolute() returns an empty path and sets the error; the text is then used as
    // given instead of becoming empty.
    const std::filesystem::path absolute = std::filesystem::absolute(text, ignored);
    return absolute.empty() ? std::filesystem::path(text) : absolute;
}

bool isFolder(const std::string& text) {
    std::error_code ignored;
    // An empty string is no folder, and a failed status check (missing path, no permission) reads
    // as false instead of throwing.
    return !text.empty() && std::filesystem::is_directory(text, ignored);
}

// What is wrong with a path that exists but is no file to decode: a folder,
// or a FIFO, device or socket. The texts are the ones tessvane-cli gives, in
// the language of the workspace's own import failures.
std::optional<std::string> notAnImageFileText(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A path whose status cannot be read is not judged here and goes on to the import.
    if (error) return std::nullopt;
    if (std::filesystem::is_directory(status)) {
        return readErrorText(std::make_error_code(std::errc::is_a_directory), path);
    }
    if (!std::filesystem::is_regular_file(status)) return readErrorText(FileKindError::notRegularFile, path);
    return std::nullopt;
}

LocalAPIResponse internalError() {
    return LocalAPIResponse::error(500, "Internal Server Error");
}

std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // After a trailing slash, start equals the size; the loop runs once more, finds no slash, adds
    // nothing and stops.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        // Empty segments are dropped: "/v1//status/" and "v1/status" both give [v1, status].
        if (end > start) out.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

}  // namespace

// handle answers 500 whenever m_model is null, before any route runs.
LocalAPIRouter::LocalAPIRouter(BatchViewModel& model) : m_model(&model) {}

bool LocalAPIRouter::authorize(const LocalAPIRequest& request, std::string_view token) {
    const auto header = request.headers.find("authorization");
    if (header == request.headers.end()) return false;
    // HTTP's scheme names ignore case ("bearer" is "Bearer"); one space
    // separates the scheme from the token. A header sent twice arrives as a
    // list and matches nothing.
    constexpr std::string_view kScheme = "bearer ";
    const std::string_view given = header->second;
    // The length check comes first so the loops below stay within the given text: it must be
    // exactly "bearer " plus the token's size.
    if (given.size() != kScheme.size() + token.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = given[i];
        // Only the scheme is lower-cased byte by byte, so "BEARER " and "Bearer " pass while the
        // token stays case-sensitive.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
    }
    // Every byte of the token is looked at whatever the first difference:
    // how long the check takes says nothing about how much of a guess was
    // right.
    const std::string_view givenToken = given.substr(kScheme.size());
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // XOR is zero only for equal bytes and OR keeps any set bit, so one mismatch anywhere
        // leaves difference non-zero.
        difference |= static_cast<unsigned char>(givenToken[i] ^ token[i]);
    }
    return difference == 0;
}

const ExportProfile* LocalAPIRouter::findProfile(std::string_view name) const {
    return findExportProfile(m_model->exportProfiles(), name);
}

const std::vector<LocalAPIRouter::Route>& LocalAPIRouter::routes() {
    // Routes are tried in order against the segments after "v1"; "*" takes one segment as a
    // capture. One path may serve several methods, as GET and POST on "profiles" do.
    static const std::vector<Route> table = {
        {"GET", "status", {}, &LocalAPIRouter::status},
        {"GET", "images", {}, &LocalAPIRouter::imagesList},
        {"POST", "settings", kSettingsBody, &LocalAPIRouter::updateSettings},
        {"POST", "clear", {}, &LocalAPIRouter::clearAll},
        {"GET", "profiles", {}, &LocalAPIRouter::profilesList},
        {"POST", "profiles", kProfileBody, &LocalAPIRouter::upsertProfile},
        {"POST", "import", kImportBody, &LocalAPIRouter::importFiles},
        {"POST", "export", kExportBody, &LocalAPIRouter::exportAll},
        {"DELETE", "profiles/*", {}, &LocalAPIRouter::deleteProfile},
        {"DELETE", "images/*", {}, &LocalAPIRouter::removeImage},
        {"POST", "images/*/quality", kImageQualityBody, &LocalAPIRouter::updateQuality},
        {"POST", "images/*/export", kSingleExportBody, &LocalAPIRouter::exportSingleImage},
    };
    return table;
}

const LocalAPIRouter::Route* LocalAPIRouter::find(const LocalAPIRequest& request, Captures& captures) {
    std::vector<std::string> parts = segments(request.path);
    // Only paths under "/v1" route; anything else, "/" included, gets the 404 for an unknown
    // route.
    if (parts.empty() || parts.front() != "v1") return nullptr;
    parts.erase(parts.begin());
    for (const Route& route : routes()) {
        // Methods compare case-sensitively, as the reader keeps them: "get" matches no route.
        if (route.method != request.method) continue;
        const std::vector<std::string> pattern = segments(route.pattern);
        if (pattern.size() != parts.size()) continue;
        Captures taken;
        bool matches = true;
        for (std::size_t i = 0; i < parts.size() && matches; ++i) {
            if (pattern[i] == "*") {
                // A capture is the raw segment, not percent-decoded; deleteProfile decodes its
                // own.
                taken.push_back(parts[i]);
            } else {
                matches = pattern[i] == parts[i];
            }
        }
        if (matches) {
            // captures is written only on a match, so a failed lookup leaves it untouched.
            captures = std::move(taken);
            return &route;
        }
    }
    return nullptr;
}

QCoro::Task<LocalAPIResponse> LocalAPIRouter::handle(LocalAPIRequest request) {
    // The token is read from settings on every request, so a regenerated one applies from the next
    // request. Authorization comes before routing: without it even an unknown path gets 401, which
    // tells nothing about which routes exist.
    if (!authorize(request, LocalAPISettings::token().toStdString())) {
        co_return LocalAPIResponse::error(401, kUnauthorized);
    }
    if (!m_model) co_return internalError();
    Captures captures;
    const Route* route = find(request, captures);
    if (!route) co_return LocalAPIResponse::error(404, kUnknownRoute);
    try {
        // Plain handlers return at once; coroutine handlers take the request and captures by
        // value, so both stay alive while the coroutine is suspended.
        if (const SyncHandler* handler = std::get_if<SyncHandler>(&route->handler)) {
            co_return (this->**handler)(request, captures);
        }
        auto handling = (this->*std::get<AsyncHandler>(route->handler))(std::move(request), std::move(captures));
        co_return co_await handling;
    } catch (const BodyError&) {
        // A route that reads no body has no shape to be wrong about: a
        // fault of ours.
        if (route->bodyUsage.empty()) co_return internalError();
        // For example, POST /v1/import with {"paths": "x"} throws at the array check and answers
        // 400 with kImportBody.
        co_return LocalAPIResponse::error(400, route->bodyUsage);
    } catch (const std::exception&) {
        // Any other exception, from the model or from JSON, becomes a 500 with no detail.
        co_return internalError();
    }
}

LocalAPIResponse LocalAPIRouter::status(const LocalAPIRequest&, const Captures&) {
    return statusResponse();
}

LocalAPIResponse LocalAPIRouter::statusResponse() const {
    Json dto = Json::object();
    const QString version = QCoreApplication::applicationVersion();
    // An empty application version is reported as "unknown" rather than as an empty string.
    dto["appVersion"] = version.isEmpty() ? std::string("unknown") : version.toStdString();
    dto["apiVersion"] = "v1";
    dto["imageCount"] = m_model->images().size();
    dto["isEncoding"] = m_model->isEncoding();
    dto["quality"] = m_model->quality();
    dto["outputFormat"] = std::string(rawValue(m_model->outputFormat()));
    Json formats = Json::array();
    // availableFormats uses the same rawValue names as outputFormat, in kAllImageFormats order.
    for (const ImageFormat format : kAllImageFormats) formats.push_back(std::string(rawValue(format)));
    dto["availableFormats"] = formats;
    return LocalAPIResponse::json(200, dto);
}

LocalAPIResponse LocalAPIRouter::imagesList(const LocalAPIRequest&, const Captures&) {
    Json list = Json::array();
    for (const ImportedImagePtr& image : m_model->images()) list.push_back(LocalAPIPayloads::image(*image));
    return LocalAPIResponse::json(200, list);
}

LocalAPIResponse LocalAPIRouter::updateSettings(const LocalAPIRequest& request, const Captures&) {
    // Every key is read and type-checked before any change, so a body of the wrong shape alters
    // nothing.
    const Json body = objectBody(request.body);
    const std::optional<double> quality = optionalNumber(body, "quality");
    const std::optional<std::string> format = optionalText(body, "format");
    const std::optional<std::string> profileName = optionalText(body, "profile");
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
    // The reply is the status after the changes, the same body GET /v1/status returns.
    return statusResponse();
}

LocalAPIResponse LocalAPIRouter::clearAll(const LocalAPIRequest&, const Captures&) {
    // The count is taken before clearing, so the reply says how many images were removed.
    const std::size_t count = m_model->images().size();
    m_model->clearAll();
    Json body = Json::object();
    body["cleared"] = count;
    return LocalAPIResponse::json(200, body);
}

LocalAPIResponse LocalAPIRouter::updateQuality(const LocalAPIRequest& request, const Captures& captures) {
    const std::string& idText = captures.at(0);
    // An id QUuid cannot parse gives a null id, which is answered like an unknown one: 404.
    const QUuid id = QUuid::fromString(QString::fromStdString(idText));
    const ImportedImagePtr image = id.isNull() ? nullptr : m_model->image(id);
    if (!image) return LocalAPIResponse::error(404, noImageMessage(idText));
    // The image is looked up before the body is read, so an unknown id is a 404 even when the body
    // is bad. An absent or null quality is passed on as nothing, which the usage text calls
    // following the global slider.
    const std::optional<double> quality = optionalNumber(objectBody(request.body), "quality");
    if (quality && !isValidQuality(*quality)) return LocalAPIResponse::error(400, kQualityRange);
    m_model->setQualityOverride(image, quality);
    return LocalAPIResponse::json(200, LocalAPIPayloads::image(*image));
}

LocalAPIResponse LocalAPIRouter::removeImage(const LocalAPIRequest&, const Captures& captures) {
    const std::string& idText = captures.at(0);
    const QUuid id = QUuid::fromString(QString::fromStdString(idText));
    const ImportedImagePtr image = id.isNull() ? nullptr : m_model->image(id);
    if (!image) return LocalAPIResponse::error(404, noImageMessage(idText));
    m_model->removeImage(image);
    Json body = Json::object();
    body["removed"] = true;
    return LocalAPIResponse::json(200, body);
}

QCoro::Task<LocalAPIResponse> LocalAPIRouter::importFiles(LocalAPIRequest request, Captures) {
    std::vector<std::string> paths;
    const Json body = objectBody(request.body);
    // paths must be an array of strings; one element that is not a string rejects the whole
    // request with a 400 before anything is imported.
    const auto list = body.find("paths");
    if (list == body.end() || !list->is_array()) throw BodyError();
    for (const Json& path : *list) {
        if (!path.is_string()) throw BodyError();
        paths.push_back(path.get<std::string>());
    }
    // The model may be destroyed while the import is awaited; the QPointer is then null, which is
    // checked after the co_await.
    QPointer<BatchViewModel> model = m_model;
    std::set<QUuid> knownImages;
    // Ids present before the import; any image not among them afterwards is reported as imported.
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
        // Empty or missing paths never reach the model and are reported here as "File not found".
        if (path.empty() || !std::filesystem::exists(path, ignored)) {
            refuse(path, "File not found");
        } else if (std::optional<std::string> notAFile = notAnImageFileText(path)) {
            refuse(path, *notAFile);
        } else {
            // Paths are made absolute before the import, and the failures the model reports later
            // are matched against these same absolute paths.
            collected.push_back(absolutePath(path));
        }
    }
    std::set<QUuid> knownFailures;
    // Failures already listed before this import are skipped afterwards by their id.
    for (const ImportFailure& failure : model->importFailures()) knownFailures.insert(failure.id);

    auto importing = model->importFiles(collected);
    co_await importing;
    // The model was destroyed during the import: answer 500 instead of reading its lists.
    if (!model) co_return internalError();

    Json imported = Json::array();
    for (const ImportedImagePtr& image : model->images()) {
        if (!knownImages.count(image->id())) imported.push_back(LocalAPIPayloads::uuidText(image->id()));
    }
    for (const ImportFailure& failure : model->importFailures()) {
        if (knownFailures.count(failure.id)) continue;
        // Failures for paths this request did not send are left out.
        if (std::find(collected.begin(), collected.end(), failure.path) == collected.end()) continue;
        Json entry = Json::object();
        entry["path"] = failure.path.string();
        entry["error"] = failure.message.toStdString();
        failed.push_back(entry);
    }
    // Reply shape: {"imported": [ids], "failed": [{"path", "error"}]}, with the pre-checks'
    // failures listed before the model's.
    Json result = Json::object();
    result["imported"] = imported;
    result["failed"] = failed;
    co_return LocalAPIResponse::json(200, result);
}

QCoro::Task<LocalAPIResponse> LocalAPIRouter::exportAll(LocalAPIRequest request, Captures) {
    const Json body = objectBody(request.body);
    std::optional<std::string> folderText = optionalText(body, "folder");
    const std::optional<std::string> profileName = optionalText(body, "profile");
    const std::optional<double> wait = optionalNumber(body, "waitTimeoutSeconds");
    optionalText(body, "path");
    // At least one of folder and profile is required; sending neither is a shape error answered
    // with the export usage text.
    if (!folderText && !profileName) throw BodyError();
    if (profileName) {
        const ExportProfile* profile = findProfile(*profileName);
        if (!profile) co_return LocalAPIResponse::error(404, noProfileMessage(*profileName));
        // The profile is applied before the folder is checked, so it stays applied even when the
        // export is then refused.
        m_model->applyExportProfile(*profile);
        if (!folderText) {
            if (!profile->destinationFolder) {
                co_return LocalAPIResponse::error(
                    400, "Profile '" + *profileName + "' has no destination folder \u2014 pass \"folder\" explicitly");
            }
            // The profile's destination is used only without an explicit folder; a folder in the
            // body wins.
            folderText = profile->destinationFolder->string();
        }
    }
    // The folder is checked before the wait, so a bad folder fails at once rather than after up to
    // 30 seconds.
    if (!isFolder(*folderText)) co_return LocalAPIResponse::error(400, "folder does not exist: " + *folderText);

    QPointer<BatchViewModel> model = m_model;
    // Waits for encoding to finish for up to waitTimeoutSeconds, or kDefaultWaitSeconds when it is
    // absent or null.
    auto waiting = model->waitForEncodingToFinish(wait.value_or(kDefaultWaitSeconds));
    co_await waiting;
    if (!model) co_return internalError();
    Json results = Json::array();
    // A relative folder resolves against the working folder at export time; the reply has one
    // entry for each outcome exportAll returns.
    for (const ExportOutcome& outcome : model->exportAll(absolutePath(*folderText))) {
        results.push_back(LocalAPIPayloads::exportResult(outcome));
    }
    co_return LocalAPIResponse::json(200, results);
}

QCoro::Task<LocalAPIResponse> LocalAPIRouter::exportSingleImage(LocalAPIRequest request, Captures captures) {
    const std::string& idText = captures.at(0);
    const QUuid id = QUuid::fromString(QString::fromStdString(idText));
    // The lookup comes before the body, as in updateQuality: an unknown id is a 404 even when the
    // body is bad.
    const ImportedImagePtr image = id.isNull() ? nullptr : m_model->image(id);
    if (!image) co_return LocalAPIResponse::error(404, noImageMessage(idText));
    const Json body = objectBody(request.body);
    const std::optional<std::string> path = optionalText(body, "path");
    const std::optional<double> wait = optionalNumber(body, "waitTimeoutSeconds");
    optionalText(body, "folder");
    optionalText(body, "profile");
    // path is required; without it the reply is a 400 with the single-export usage text.
    if (!path) throw BodyError();

    QPointer<BatchViewModel> model = m_model;
    auto waiting = model->waitForEncodingToFinish(wait.value_or(kDefaultWaitSeconds));
    co_await waiting;
    if (!model) co_return internalError();
    // The destination given to exportSingle is made absolute the same way as folders are.
    const std::filesystem::path destination = absolutePath(*path);
    ExportOutcome outcome{image, std::nullopt, std::nullopt};
    // On success the reply carries the destination; on failure it carries the image's exportError
    // text instead.
    if (model->exportSingle(image, destination)) {
        outcome.destination = destination;
    } else {
        outcome.errorDescription = image->exportError();
    }
    co_return LocalAPIResponse::json(200, LocalAPIPayloads::exportResult(outcome));
}

LocalAPIResponse LocalAPIRouter::profilesList(const LocalAPIRequest&, const Captures&) {
    Json list = Json::array();
    for (const ExportProfile& profile : m_model->exportProfiles()) list.push_back(LocalAPIPayloads::profile(profile));
    return LocalAPIResponse::json(200, list);
}

LocalAPIResponse LocalAPIRouter::upsertProfile(const LocalAPIRequest& request, const Captures&) {
    const Json body = objectBody(request.body);
    // All fields are read first, so a wrong type anywhere is a 400 before any value is checked.
    std::string name = requiredText(body, "name");
    const std::string formatText = requiredText(body, "format");
    const double quality = requiredNumber(body, "quality");
    const std::optional<std::string> folderText = optionalText(body, "destinationFolder");
    // The name is trimmed before lookup and storage: " P " and "P" name the same profile.
    name = trimmedWhitespace(name);
    if (name.empty()) return LocalAPIResponse::error(400, "name must not be empty");
    const std::optional<ImageFormat> format = formatNamed(formatText);
    if (!format) return LocalAPIResponse::error(400, unknownFormatMessage(formatText));
    if (!isValidQuality(quality)) return LocalAPIResponse::error(400, kQualityRange);
    if (folderText && !isFolder(*folderText)) {
        return LocalAPIResponse::error(400, "destinationFolder does not exist: " + *folderText);
    }
    // An upsert by name: an existing profile keeps its id and default flag and has every other
    // field replaced, while a new one gets a random id and is not the default.
    const ExportProfile* existing = findProfile(name);
    ExportProfile profile;
    profile.id = existing ? existing->id : Uuid::random();
    profile.name = name;
    profile.format = *format;
    profile.quality = quality;
    // Without destinationFolder in the body the stored profile has no destination, even if the one
    // it replaces had one.
    if (folderText) profile.destinationFolder = absolutePath(*folderText);
    profile.isDefault = existing ? existing->isDefault : false;
    m_model->upsertExportProfile(profile);
    return LocalAPIResponse::json(200, LocalAPIPayloads::profile(profile));
}

LocalAPIResponse LocalAPIRouter::deleteProfile(const LocalAPIRequest&, const Captures& captures) {
    // The captured segment is percent-decoded here, so "My%20Profile" deletes "My Profile"; an
    // invalid escape leaves the text as it was sent.
    const std::string name = percentDecodedText(captures.at(0));
    const ExportProfile* profile = findProfile(name);
    if (!profile) return LocalAPIResponse::error(404, noProfileMessage(name));
    m_model->deleteExportProfile(*profile);
    Json body = Json::object();
    body["removed"] = true;
    return LocalAPIResponse::json(200, body);
}

}  // namespace tessvane
