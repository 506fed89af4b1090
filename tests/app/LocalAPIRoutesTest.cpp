/*
 * Runs the local HTTP API end to end: each test gets a listening server from the LocalAPITest
 * fixture, sends requests through its api helper, and checks status codes, JSON bodies and what
 * changed in the BatchViewModel m_model. The token is checked before any route is looked up, and
 * routing then ignores extra slashes and the query string. Several routes apply their steps in
 * order without rolling back, so a request can fail yet leave an earlier step applied. Import,
 * per-image quality, removal, export and profile routes are checked for their success shape and
 * their exact refusal messages, and one test drives the server with curl.
 */
#include "app/HttpTestSupport.h"
#include "storage/ExportProfile.h"

#include <sys/stat.h>

namespace tessvane {
namespace {

using test::await;
using test::spinUntil;

class LocalAPIRoutesTest : public test::LocalAPITest {
protected:
    void SetUp() override {
        // The base SetUp runs first to prepare the model and settings that startAPI needs, so
        // every test starts with a server already listening.
        LocalAPITest::SetUp();
        startAPI();
    }
    std::string error(const test::HttpReply& reply) { return reply.json().value("error", std::string("<none>")); }
};

// The supported formats in the order they appear in status replies and in unknown-format messages.
constexpr const char* kFormatList = R"(["png", "jpeg", "heic", "avif", "webp", "jxl"])";

TEST_F(LocalAPIRoutesTest, TokenComesBeforeRoutingAndPathsFollowTheSegmentRules) {
    // A request without a token gets 401 even on a path no route matches, which shows the token is
    // checked first.
    EXPECT_EQ(api("GET", "/nowhere", {}, "").status, 401);
    const struct {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"GET", "/v1/status", 200}, {"GET", "/v1/status/", 200}, {"GET", "//v1//status", 200},
        {"GET", "/status", 404},    {"GET", "/v2/status", 404},  {"DELETE", "/v1/status", 404},
        {"get", "/v1/status", 404}, {"GET", "/v1/status?x=1", 200},
    };
    // The table shows that trailing and doubled slashes and a query string still reach /v1/status,
    // while the method is case-sensitive and an unknown version or method gets 404.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const test::HttpReply reply = api(c.method, c.path);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 404) {
            EXPECT_EQ(reply.body, R"({"error":"Unknown route"})");
        }
    }
    // A fresh model reports zero images, jpeg at quality 75, and no encoding in progress; keys
    // come out in sorted order.
    const test::HttpReply status = api("GET", "/v1/status");
    EXPECT_EQ(status.body, R"({"apiVersion":"v1","appVersion":"unknown","availableFormats":["png","jpeg","heic",)"
                           R"("avif","webp","jxl"],"imageCount":0,"isEncoding":false,"outputFormat":"jpeg","quality":75})");
}

TEST_F(LocalAPIRoutesTest, SettingsApplyStepByStepAndRefuseBadValues) {
    m_model->upsertExportProfile({Uuid::random(), "Web", ImageFormat::webp, 60, std::nullopt, false});
    // An empty object is valid and changes nothing; the reply is the status, still at quality 75.
    EXPECT_EQ(api("POST", "/v1/settings", "{}").json()["quality"], 75);
    // A body that is not an object and a field of the wrong type both get the same usage message.
    EXPECT_EQ(error(api("POST", "/v1/settings", "[]")),
              R"(Expected JSON body: {"quality": Double?, "format": String?, "profile": String?})");
    EXPECT_EQ(error(api("POST", "/v1/settings", R"({"quality":"high"})")),
              R"(Expected JSON body: {"quality": Double?, "format": String?, "profile": String?})");

    // The profile is found by a case-insensitive name ("web" matches "Web") and applied before
    // quality 0 is refused. The 400 therefore leaves the Web profile and its webp format in place.
    const test::HttpReply applied = api("POST", "/v1/settings", R"({"profile":"web","quality":0})");
    EXPECT_EQ(applied.status, 400);
    EXPECT_EQ(error(applied), "quality must be between 1 and 100");
    EXPECT_EQ(m_model->appliedProfileName(), QStringLiteral("Web"));
    EXPECT_EQ(m_model->outputFormat(), ImageFormat::webp);

    // Format names are case-sensitive, so "PNG" is refused with the full list of formats.
    EXPECT_EQ(error(api("POST", "/v1/settings", R"({"format":"PNG"})")),
              std::string("Unknown format 'PNG' \u2014 expected one of ") + kFormatList);
    EXPECT_EQ(error(api("POST", "/v1/settings", R"({"profile":"Print"})")), "No profile named 'Print'");
    // Quality may be fractional, and format and quality are applied in one request.
    const Json status = api("POST", "/v1/settings", R"({"quality":42.5,"format":"avif"})").json();
    EXPECT_EQ(status["quality"], 42.5);
    EXPECT_EQ(status["outputFormat"], "avif");
}

TEST_F(LocalAPIRoutesTest, ImportListsMissingPathsFirstAndImportsDuplicates) {
    const auto photo = copySample("icon.png", "photo.png");
    const auto bad = writeBytes("bad.png", "not an image");
    // The same photo is listed twice, beside a missing path and a file that is not an image.
    const Json result = api("POST", "/v1/import",
                            R"({"paths":[")" + photo.string() + R"(","/no/such.png",")" + photo.string() + R"(",")" +
                                bad.string() + R"("]})")
                            .json();
    // Both copies of the photo are imported, each under its own id.
    ASSERT_EQ(result["imported"].size(), 2u);
    EXPECT_NE(result["imported"][0], result["imported"][1]);
    // Failures keep the order of the request, and a decode failure carries the app's localized
    // message.
    EXPECT_EQ(result["failed"].dump(), R"([{"error":"File not found","path":"/no/such.png"},)"
                                       R"({"error":"Impossible de décoder l'image source.","path":")" +
                                           bad.string() + R"("}])");
    // An empty list is valid and answers with two empty arrays.
    EXPECT_EQ(api("POST", "/v1/import", R"({"paths":[]})").body, R"({"failed":[],"imported":[]})");
    EXPECT_EQ(error(api("POST", "/v1/import", R"({"path":"x"})")), R"(Expected JSON body: {"paths": [String]})");

    // The images are listed only after encoding settles, so the first reports state ready with
    // real sizes.
    ASSERT_TRUE(settle(*m_model));
    const Json images = api("GET", "/v1/images").json();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]["state"], "ready");
    EXPECT_EQ(images[0]["name"], "photo.png");
    EXPECT_EQ(images[0]["width"], m_model->images()[0]->width());
    EXPECT_FALSE(images[0]["isAnimated"].get<bool>());
    // The ratio is the share saved: 1 − compressed/original, so a 1000-byte source encoded to 250
    // bytes reads 0.75.
    EXPECT_DOUBLE_EQ(images[0]["ratio"].get<double>(),
                     1.0 - images[0]["compressedSizeBytes"].get<double>() / images[0]["originalSizeBytes"].get<double>());
    // With no override set, the field is left out rather than sent as null.
    EXPECT_FALSE(images[0].contains("qualityOverride"));
}

TEST_F(LocalAPIRoutesTest, ImportSaysWhatAPathIsWhenItIsNoFile) {
    std::filesystem::create_directories(m_dir / "photos");
    // A FIFO named like an image, so the extension alone cannot make it pass.
    ASSERT_EQ(::mkfifo((m_dir / "pipe.png").c_str(), 0600), 0);
    const auto photo = copySample("icon.png", "photo.png");
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {(m_dir / "photos").string(), "« photos » est un dossier, pas un fichier image."},
        {(m_dir / "pipe.png").string(),
         "« pipe.png » n'est pas un fichier ordinaire (tube, périphérique ou socket)."},
        {"/dev/null", "« null » n'est pas un fichier ordinaire (tube, périphérique ou socket)."},
    };
    Json paths = Json::array({photo.string()});
    Json expected = Json::array();
    for (const auto& c : cases) {
        paths.push_back(c.path);
        expected.push_back(Json{{"error", c.error}, {"path", c.path}});
    }
    const Json result = api("POST", "/v1/import", Json{{"paths", paths}}.dump()).json();
    EXPECT_EQ(result["imported"].size(), 1u);
    EXPECT_EQ(result["failed"], expected);
}

TEST_F(LocalAPIRoutesTest, ImageQualityAndRemovalFindImagesByIdInEitherCase) {
    await(m_model->importFiles({copySample("icon.png", "a.png")}));
    // The id is written in lower case without braces, as the routes expect to find it.
    const std::string id = m_model->images()[0]->id().toString(QUuid::WithoutBraces).toStdString();  // lower case
    const test::HttpReply set = api("POST", "/v1/images/" + id + "/quality", R"({"quality":40})");
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(set.json()["qualityOverride"], 40);
    // Setting an override starts a re-encode, so the image comes back in state encoding.
    EXPECT_EQ(set.json()["state"], "encoding");
    // An empty object and an explicit null both clear the override.
    for (const std::string body : {"{}", R"({"quality":null})"}) {
        const Json image = api("POST", "/v1/images/" + id + "/quality", body).json();
        EXPECT_FALSE(image.contains("qualityOverride")) << body;
    }
    // An empty body is not JSON, so it gets the usage message, which explains that omitting or
    // nulling the field follows the global slider.
    EXPECT_EQ(error(api("POST", "/v1/images/" + id + "/quality", "")),
              R"(Expected JSON body: {"quality": Double?} (omit/null to follow the global slider))");
    EXPECT_EQ(error(api("POST", "/v1/images/" + id + "/quality", R"({"quality":101})")),
              "quality must be between 1 and 100");
    EXPECT_EQ(error(api("POST", "/v1/images/not-an-id/quality", "{}")), "No image with id 'not-an-id'");
    // Removing the image works once; a second removal finds no image with that id.
    EXPECT_EQ(api("DELETE", "/v1/images/" + id).body, R"({"removed":true})");
    EXPECT_EQ(error(api("DELETE", "/v1/images/" + id)), "No image with id '" + id + "'");
    // The only image is already gone, so clearing reports 0.
    EXPECT_EQ(api("POST", "/v1/clear").body, R"({"cleared":0})");
}

TEST_F(LocalAPIRoutesTest, ExportWaitsForEncodingAndFollowsProfilesAndFolders) {
    const auto out = m_dir / "out";
    std::filesystem::create_directory(out);
    const auto file = writeBytes("file.txt", "x");
    // Web carries a destination folder and Bare has none, which the export requests below rely on.
    m_model->upsertExportProfile({Uuid::random(), "Web", ImageFormat::webp, 60, out, false});
    m_model->upsertExportProfile({Uuid::random(), "Bare", ImageFormat::png, 80, std::nullopt, false});
    await(m_model->importFiles({copySample("icon.png", "a.png"), copySample("screenshot.png", "b.png")}));

    EXPECT_EQ(error(api("POST", "/v1/export", "{}")),
              R"(Expected JSON body: {"folder": String, "waitTimeoutSeconds": Double?, "profile": String?})");
    // A path that names a regular file is reported as a folder that does not exist.
    EXPECT_EQ(error(api("POST", "/v1/export", R"({"folder":")" + file.string() + R"("})")),
              "folder does not exist: " + file.string());
    // "bare" finds Bare by a case-insensitive name; the request fails for lack of a folder, yet
    // the check below shows png was applied first.
    const test::HttpReply bare = api("POST", "/v1/export", R"({"profile":"bare"})");
    EXPECT_EQ(error(bare), "Profile 'bare' has no destination folder \u2014 pass \"folder\" explicitly");
    EXPECT_EQ(m_model->outputFormat(), ImageFormat::png);

    // The profile's folder, after waiting for the re-encode the profile set off.
    const Json exported = api("POST", "/v1/export", R"({"profile":"Web"})").json();
    ASSERT_EQ(exported.size(), 2u);
    EXPECT_EQ(exported[0]["destination"], (out / "a.webp").string());
    EXPECT_EQ(exported[1]["destination"], (out / "b.webp").string());
    // Bytes 8 to 11 of a WebP file hold the RIFF form type "WEBP", which proves the file was
    // re-encoded and not copied.
    EXPECT_EQ(test::readFile(out / "a.webp").substr(8, 4), "WEBP");
    EXPECT_FALSE(exported[0].contains("error"));

    // No wait: an image whose first encode is still running is listed with the reason.
    m_encoder.closeGate();
    await(m_model->importFiles({copySample("icon.png", "c.png")}));
    const Json early = api("POST", "/v1/export", R"({"folder":")" + out.string() + R"(","waitTimeoutSeconds":0})").json();
    ASSERT_EQ(early.size(), 3u);
    EXPECT_FALSE(early[2].contains("destination"));
    EXPECT_EQ(early[2]["error"], "Échec de l'encodage au format WebP.");
    // The gate is reopened so the held encode can finish before the test goes on.
    m_encoder.openGate();

    const std::string id = m_model->images()[0]->id().toString(QUuid::WithoutBraces).toStdString();
    // Exporting a single image takes "path" for a file, not "folder", so a folder-only body gets
    // its usage message.
    EXPECT_EQ(error(api("POST", "/v1/images/" + id + "/export", R"({"folder":")" + out.string() + R"("})")),
              R"(Expected JSON body: {"path": String, "waitTimeoutSeconds": Double?})");
    const Json single = api("POST", "/v1/images/" + id + "/export", R"({"path":")" + (out / "one.webp").string() + R"("})").json();
    EXPECT_EQ(single["destination"], (out / "one.webp").string());
    EXPECT_TRUE(std::filesystem::exists(out / "one.webp"));
}

TEST_F(LocalAPIRoutesTest, ProfilesAreUpsertedByNameWhateverTheCaseAndDeletedByDecodedName) {
    const auto folder = m_dir / "web";
    std::filesystem::create_directory(folder);
    // The name is sent with spaces around it and is stored trimmed.
    const Json first = api("POST", "/v1/profiles", R"({"name":" My Web ","format":"webp","quality":70,"destinationFolder":")" +
                                                       folder.string() + R"("})")
                           .json();
    EXPECT_EQ(first["name"], "My Web");
    EXPECT_EQ(first["destinationFolder"], folder.string());
    // The same name in another case updates the same profile and keeps its id; with
    // destinationFolder left out, the folder is dropped.
    const Json second = api("POST", "/v1/profiles", R"({"name":"my web","format":"png","quality":50})").json();
    EXPECT_EQ(second["id"], first["id"]);
    EXPECT_FALSE(second.contains("destinationFolder"));
    const Json list = api("GET", "/v1/profiles").json();
    ASSERT_EQ(list.size(), 1u);
    // The list shows the newest spelling of the name, and loadExportProfiles shows one profile was
    // saved.
    EXPECT_EQ(list[0]["name"], "my web");
    EXPECT_EQ(loadExportProfiles().size(), 1u);

    const struct {
        const char* body;
        std::string message;
    } refused[] = {
        {R"({"name":"x"})",
         R"(Expected JSON body: {"name": String, "format": String, "quality": Double, "destinationFolder": String?})"},
        {R"({"name":"  ","format":"png","quality":50})", "name must not be empty"},
        {R"({"name":"x","format":"gif","quality":50})", std::string("Unknown format 'gif' \u2014 expected one of ") + kFormatList},
        {R"({"name":"x","format":"png","quality":0.5})", "quality must be between 1 and 100"},
        {R"({"name":"x","format":"png","quality":50,"destinationFolder":"/no/such"})",
         "destinationFolder does not exist: /no/such"},
    };
    // Each body breaks one rule: a missing field, a blank name, an unknown format, quality below
    // 1, or a folder that does not exist.
    for (const auto& c : refused) EXPECT_EQ(error(api("POST", "/v1/profiles", c.body)), c.message) << c.body;

    // "%20" is decoded before the name is matched, and "My Web" matches the stored "my web"
    // whatever the case.
    EXPECT_EQ(api("DELETE", "/v1/profiles/My%20Web").body, R"({"removed":true})");
    EXPECT_EQ(error(api("DELETE", "/v1/profiles/My%20Web")), "No profile named 'My Web'");
}

TEST_F(LocalAPIRoutesTest, CurlAsARealClient) {
    const auto curl = [&](std::vector<std::string> arguments) {
        // -sS hides curl's progress output but still prints errors, and the token header goes on
        // every call.
        arguments.insert(arguments.begin(), {"/usr/bin/curl", "-sS", "-H", std::string("Authorization: Bearer ") + kToken});
        auto run = std::async(std::launch::async, [arguments] { return test::runProcess(arguments); });
        // The test thread polls the future through spinUntil instead of blocking in get, so
        // whatever spinUntil drives keeps running while curl waits.
        spinUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return run.get();
    };
    const std::string base = "http://127.0.0.1:" + std::to_string(m_port);
    const auto photo = copySample("landscape.jpg", "photo.jpg");
    const test::ProcessResult imported =
        curl({"-X", "POST", "-d", R"({"paths":[")" + photo.string() + R"("]})", base + "/v1/import"});
    ASSERT_EQ(imported.exitStatus, 0) << imported.standardError;
    EXPECT_NE(imported.standardOutput.find(R"("imported":[")"), std::string::npos) << imported.standardOutput;
    const auto out = m_dir / "out";
    std::filesystem::create_directory(out);
    const test::ProcessResult exported =
        curl({"-X", "POST", "-d", R"({"folder":")" + out.string() + R"("})", base + "/v1/export"});
    EXPECT_NE(exported.standardOutput.find(R"("destination":")"), std::string::npos) << exported.standardOutput;
    // Exported with the default jpeg format, the photo keeps its name and .jpg extension.
    EXPECT_TRUE(std::filesystem::exists(out / "photo.jpg"));
}

}  // namespace
}  // namespace tessvane
