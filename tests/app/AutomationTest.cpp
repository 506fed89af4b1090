/*
 * Drives the app's D-Bus automation interface end to end. PrivateSessionBus runs a dbus-daemon of
 * its own with the build tree's service folder and a French locale for the services it starts.
 * AutomationTest starts `tessvane --headless` on that bus and waits until that process owns the
 * service name. The tests call Compress, which answers JSON text, and CompressImages, which
 * answers typed output files, then check formats, names, errors and the bytes on disk. Other tests
 * cover the --compress launcher, a windowed instance taking the name over, every writer of one
 * process sharing a folder, and activation through the service file with gdbus.
 */
#include "app/HttpTestSupport.h"
#include "app/core/AutomationDBusTypes.h"
#include "common/FileURL.h"
#include "engine/ImageCompressor.h"
#include "engine/decode/ImageDecoder.h"
#include "storage/ExportProfile.h"
#include "storage/HotFolder.h"
#include "storage/JSONFileStore.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>
#include <QProcessEnvironment>
#include <QVariantMap>

#include <gmock/gmock.h>

#include <signal.h>

#include <fstream>
#include <map>
#include <regex>

namespace tessvane {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// These are the service name, object path and interface the tests call. kFailed is the error name
// expected on every refused or failed call.
const QString kService = QStringLiteral("org.tessvane.Tessvane");
const QString kPath = QStringLiteral("/org/tessvane/Tessvane");
const QString kInterface = QStringLiteral("org.tessvane.Tessvane.Automation");
const QString kFailed = QStringLiteral("org.tessvane.Tessvane.Error.Failed");

// A session bus of the test's own, with the build's activation file: the
// first call to org.tessvane.Tessvane starts `tessvane --headless`, as an
// installed one would on a desktop. Everything the bus starts gets the
// test's storage folder and French as its language.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const std::filesystem::path& folder) {
        const std::filesystem::path config = writeConfig(folder);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The locale is set in the daemon's own environment, so services it activates inherit it.
        for (const auto& [name, value] : serviceEnvironment()) environment.insert(name, value);
        m_daemon.setProcessEnvironment(environment);
        // --nofork keeps the daemon a child of m_daemon so terminate() reaches it. --print-address
        // writes the bus address as the first line of standard output.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + QString::fromStdString(config.string()),
                        QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        // Waits up to 20 s for the address. On failure m_connection stays empty, isUp() reports
        // false, and SetUp fails before any call goes through a missing connection.
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(20'000)) return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        // The connection name includes the address so that it is unique per bus; the destructor
        // disconnects by that name.
        m_connection.emplace(QDBusConnection::connectToBus(m_address, QStringLiteral("test-client-") + m_address));
    }

    ~PrivateSessionBus() {
        // The service is stopped first, while the connection still exists, because stopService
        // needs it to find the owning process.
        stopService();
        if (m_connection) QDBusConnection::disconnectFromBus(m_connection->name());
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    // A session bus's settings, with the build tree's activation file.
    static std::filesystem::path writeConfig(const std::filesystem::path& folder) {
        const std::filesystem::path config = folder / "session.conf";
        // unix:tmpdir lets the daemon make its socket under /tmp. The servicedir points at the
        // build tree's activation files, and the open policy lets any client call or own any name.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
                                 // A desktop session bus lifts the daemon's own low limits
                                 // (32 MiB a message): calls as large as the protocol
                                 // allows reach the app.
                                 "<limit name=\"max_incoming_bytes\">1000000000</limit>"
                                 "<limit name=\"max_outgoing_bytes\">1000000000</limit>"
                                 "<limit name=\"max_message_size\">1000000000</limit>\n"
                              << "<servicedir>" << TESSVANE_BUILD_DIR << "/dbus-1/services</servicedir>\n"
                              << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        return config;
    }

    static std::vector<std::pair<QString, QString>> serviceEnvironment() {
        return {{QStringLiteral("LANGUAGE"), QStringLiteral("fr")},
                {QStringLiteral("LC_ALL"), QStringLiteral("fr_FR.UTF-8")},
                {QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8")}};
    }

    bool isUp() const { return m_connection && m_connection->isConnected(); }
    const QString& address() const { return m_address; }
    QDBusConnection& connection() { return *m_connection; }

    // The process that owns the name now, or 0.
    pid_t servicePid() {
        // Asks the bus daemon for the owner's process id. An invalid reply, as when nobody owns
        // the name, gives 0.
        const QDBusReply<uint> pid = m_connection->interface()->servicePid(kService);
        return pid.isValid() ? static_cast<pid_t>(pid.value()) : 0;
    }

    // Ends whichever Tessvane owns the name, as the session's end would.
    void stopService() {
        if (!m_connection) return;
        // Sends SIGTERM, then waits until the process has exited or become a zombie, so the name
        // is free when this returns.
        if (const pid_t pid = servicePid(); pid > 0) {
            ::kill(pid, SIGTERM);
            waitForExit(pid);
        }
    }

    // The bus's children are not ours to wait for: gone or a zombie.
    static bool waitForExit(pid_t pid) {
        // The process is the daemon's child, not this test's, so waitpid cannot be used and
        // /proc/<pid>/stat is polled instead.
        return test::spinUntil([pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            // No stat file means the process is gone and already reaped.
            if (!std::getline(stat, line)) return true;
            const auto end = line.rfind(')');
            // The command name sits in parentheses and may itself contain spaces or ')', so the
            // state letter is found two characters after the last ')'. For example, "123
            // (tessvane) Z ..." has 'Z' there.
            return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'Z';
        });
    }

    // Starting the app and compressing may take a while under the
    // sanitizers; the time-out bounds a hang, not the speed.
    QDBusMessage call(const QString& method, const QVariantList& arguments, int timeoutMs = 180'000,
                      const QString& interface = kInterface) {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
        message.setArguments(arguments);
        // QDBus::Block waits for the reply or the time-out. An error reply, a time-out included,
        // comes back as an error message rather than an exception.
        return m_connection->call(message, QDBus::Block, timeoutMs);
    }

private:
    QProcess m_daemon;
    QString m_address;
    std::optional<QDBusConnection> m_connection;
};

// `tessvane --headless` on the test's bus, started by the test so that its
// end is seen: it must stop cleanly (under the sanitizers, without a report).
class AutomationTest : public test::WorkspaceTest {
protected:
    void SetUp() override {
        test::WorkspaceTest::SetUp();
        // The automation types are registered before any call marshals AutomationInputFiles or
        // reads AutomationOutputFiles back.
        registerAutomationDBusTypes();
        // The bus writes its config into the test's own folder.
        m_bus.emplace(m_dir.path());
        ASSERT_TRUE(m_bus->isUp());
        m_headless.setProcessEnvironment(appEnvironment());
        m_headless.start(QString::fromLatin1(TESSVANE_APP_PATH), {QStringLiteral("--headless")});
        ASSERT_TRUE(m_headless.waitForStarted());
        // Waits until the name belongs to this very process, not just to any process, so later
        // calls reach the instance whose exit TearDown checks.
        ASSERT_TRUE(test::spinUntil([this] { return m_bus->servicePid() == m_headless.processId(); }));
    }
    void TearDown() override {
        // A test may already have ended or replaced the instance, so only a running one is
        // terminated; the 120 s wait allows a slow shutdown.
        if (m_headless.state() != QProcess::NotRunning) {
            m_headless.terminate();
            EXPECT_TRUE(m_headless.waitForFinished(120'000));
        }
        // Exit status and code are checked either way, so a crash or an error exit fails the test,
        // with standard error shown on failure.
        EXPECT_EQ(m_headless.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_headless.exitCode(), 0) << m_headless.readAllStandardError().toStdString();
        // Destroying the bus stops whichever service owns the name and ends the daemon before the
        // base TearDown removes the storage folder.
        m_bus.reset();
        test::WorkspaceTest::TearDown();
    }

    QProcessEnvironment appEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points the app at the private bus, so it registers there and not on the user's session
        // bus.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        for (const auto& [name, value] : PrivateSessionBus::serviceEnvironment()) environment.insert(name, value);
        return environment;
    }

    static QString text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }
    static QDBusVariant variant(const QVariant& value) { return QDBusVariant(value); }

    // Compress's answer: the report's JSON, or the error text.
    struct ScriptAnswer {
        std::optional<Json> report;
        std::string raw;
        QString errorName;
        std::string error;
    };
    ScriptAnswer compress(const QVariant& files, const QVariantMap& options = {}) {
        const QDBusMessage reply =
            m_bus->call(QStringLiteral("Compress"), {QVariant::fromValue(QDBusVariant(files)), options});
        ScriptAnswer answer;
        if (reply.type() == QDBusMessage::ReplyMessage) {
            // raw keeps the exact reply text so the tests can check its formatting; report holds
            // the parsed form.
            answer.raw = reply.arguments().value(0).toString().toStdString();
            answer.report = parseJson(answer.raw);
        } else {
            // Any reply other than a normal one, errors and time-outs alike, fills the error name
            // and message instead.
            answer.errorName = reply.errorName();
            answer.error = reply.errorMessage().toStdString();
        }
        return answer;
    }

    struct ActionAnswer {
        std::optional<AutomationOutputFiles> outputs;
        QString errorName;
        std::string error;
    };
    ActionAnswer compressImages(const AutomationInputFiles& files, const QVariantMap& options = {}) {
        const QDBusMessage reply =
            m_bus->call(QStringLiteral("CompressImages"), {QVariant::fromValue(files), options});
        ActionAnswer answer;
        if (reply.type() == QDBusMessage::ReplyMessage) {
            // qdbus_cast demarshals the first reply argument into the registered output type.
            answer.outputs = qdbus_cast<AutomationOutputFiles>(reply.arguments().value(0));
        } else {
            answer.errorName = reply.errorName();
            answer.error = reply.errorMessage().toStdString();
        }
        return answer;
    }

    static AutomationInputFile inputAt(const std::filesystem::path& path) {
        // Builds an input with empty bytes, the given path, and the path's file name as its name.
        return {QByteArray(), QString::fromStdString(path.string()), QString::fromStdString(path.filename().string())};
    }

    static std::vector<std::string> names(const AutomationOutputFiles& outputs) {
        std::vector<std::string> result;
        for (const auto& output : outputs) result.push_back(output.fileName.toStdString());
        return result;
    }

    static void saveProfile(const std::string& name, ImageFormat format, double quality,
                            std::optional<std::filesystem::path> folder, bool isDefault) {
        // Appends a profile with a fresh id to the stored list and saves the whole list back,
        // where the app finds it on its next call.
        std::vector<ExportProfile> profiles = loadExportProfiles();
        profiles.push_back(ExportProfile{Uuid::random(), name, format, quality, std::move(folder), isDefault});
        saveExportProfiles(profiles);
    }

    std::optional<PrivateSessionBus> m_bus;
    QProcess m_headless;
};

TEST_F(AutomationTest, CompressTakesAPathAListOrNestedListsOfPathsAndFileURLs) {
    const auto a = copySample("icon.png", "in/a.png");
    const auto b = copySample("icon.png", "in/b.png");
    const auto c = copySample("icon.png", "in/c d.png");
    const QVariantMap to{{QStringLiteral("to"), text(m_dir / "out")}};

    struct Case {
        const char* what;
        QVariant files;
        std::vector<std::string> outputs;
    };
    // A D-Bus array of variants whose second element is itself a list, mixing a plain path and a
    // file URL.
    QDBusArgument nested;
    nested.beginArray(QMetaType::fromType<QDBusVariant>());
    nested << variant(text(a))
           << variant(QStringList{text(b), QString::fromStdString(fileURLFromPath(c, false))});
    nested.endArray();
    const std::vector<Case> cases = {
        {"one path", text(a), {"a.jpg"}},
        {"a list", QStringList{text(a), text(b)}, {"a.jpg", "b.jpg"}},
        {"nested lists and a file URL", QVariant::fromValue(nested), {"a.jpg", "b.jpg", "c d.jpg"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // The cases share one folder yet expect unsuffixed names each time, so an earlier call's
        // output with the same name is replaced rather than named apart.
        const ScriptAnswer answer = compress(testCase.files, to);
        ASSERT_TRUE(answer.report) << answer.error;
        std::vector<std::string> outputs;
        for (const Json& record : *answer.report) {
            EXPECT_FALSE(record.contains("error")) << record.dump();
            // Only each destination's file name is compared, in input order.
            outputs.push_back(std::filesystem::path(record.value("destination", "")).filename().string());
        }
        EXPECT_EQ(outputs, testCase.outputs);
    }

    // Anything but paths, anywhere in the lists, refuses the whole call.
    QDBusArgument withNumber;
    withNumber.beginArray(QMetaType::fromType<QDBusVariant>());
    withNumber << variant(text(a)) << variant(5);
    withNumber.endArray();
    // An array holding a number, a bare integer and a byte array are each refused with one error
    // for the whole call.
    for (const QVariant& files : {QVariant::fromValue(withNumber), QVariant(42), QVariant(QByteArray("x"))}) {
        const ScriptAnswer answer = compress(files, to);
        EXPECT_EQ(answer.errorName, kFailed);
        EXPECT_EQ(answer.error, "Paramètre direct invalide : attendait un ou plusieurs chemins de fichiers.");
    }
    // An empty list is an error, not an empty report.
    EXPECT_EQ(compress(QStringList(), to).error, "Aucun fichier à compresser.");
}

TEST_F(AutomationTest, CompressReadsTheFormatLooselyAndAnswersCompactSortedJSON) {
    const auto source = copySample("icon.png", "photo.png");
    // The format name matches regardless of case: "WEBP" gives a WebP file, which is checked by
    // its bytes rather than its extension.
    const ScriptAnswer webp =
        compress(text(source), {{QStringLiteral("to"), text(m_dir / "out")}, {QStringLiteral("format"), QStringLiteral("WEBP")}});
    ASSERT_TRUE(webp.report) << webp.error;
    const std::string destination = (*webp.report)[0].at("destination");
    EXPECT_EQ(ImageDecoder::sniffFormat(test::readFile(destination)), ImageFormat::webp);
    // Compact, keys in alphabetical order, "/" escaped.
    EXPECT_THAT(webp.raw, ::testing::MatchesRegex(R"(\[\{"compressedSizeBytes":[0-9]+,"destination":"[^"]+photo\.webp",)"
                                                  R"("originalSizeBytes":[0-9]+,"path":"[^"]+","ratio":[-0-9.e]+\}\])"));
    // In the raw text each slash of the destination appears escaped as "\/".
    EXPECT_THAT(webp.raw, HasSubstr("\\/out\\/photo.webp"));

    // Not one of the six, or not a text: the default format.
    for (const QVariant& format : {QVariant(QStringLiteral("gif")), QVariant(7)}) {
        const ScriptAnswer answer = compress(text(source), {{QStringLiteral("to"), text(m_dir / "out2")},
                                                            {QStringLiteral("format"), format}});
        ASSERT_TRUE(answer.report) << answer.error;
        EXPECT_EQ(std::filesystem::path((*answer.report)[0].at("destination")).filename(), "photo.jpg");
    }
}

TEST_F(AutomationTest, CompressNamesOutputsApartRecordsFailuresAndCreatesTheFolder) {
    const auto first = copySample("icon.png", "a/photo.png");
    const auto second = copySample("icon.png", "b/photo.png");
    // The call's own source in the destination keeps its bytes.
    const auto existing = copySample("landscape.jpg", "dest/photo.jpg");
    // The existing dest/photo.jpg is itself one of the inputs, so no output may take its name;
    // outputs are numbered from 2 in input order.
    const std::string existingBytes = test::readFile(existing);

    const ScriptAnswer answer =
        compress(QStringList{text(first), text(m_dir / "missing.png"), text(second), text(existing)},
                 {{QStringLiteral("to"), text(m_dir / "dest")}});
    ASSERT_TRUE(answer.report) << answer.error;
    ASSERT_EQ(answer.report->size(), 4u);
    EXPECT_EQ(std::filesystem::path((*answer.report)[0].at("destination")).filename(), "photo-2.jpg");
    // The missing file gets an error record in its own place and uses up no output name, so the
    // second photo becomes photo-3.jpg, not photo-4.jpg.
    EXPECT_EQ((*answer.report)[1].at("error"), "Le fichier « missing.png » est introuvable.");
    EXPECT_EQ(std::filesystem::path((*answer.report)[2].at("destination")).filename(), "photo-3.jpg");
    EXPECT_EQ(std::filesystem::path((*answer.report)[3].at("destination")).filename(), "photo-4.jpg");
    // The existing source's own output is named apart too, and its bytes are left unchanged.
    EXPECT_EQ(test::readFile(existing), existingBytes);

    // Without a source in the folder: photo.jpg then photo-2.jpg, into a
    // folder made with its parents.
    const auto folder = m_dir / "new/nested/out";
    // Neither the folder nor its parents exist before this call.
    const ScriptAnswer fresh = compress(QStringList{text(first), text(second)}, {{QStringLiteral("to"), text(folder)}});
    ASSERT_TRUE(fresh.report) << fresh.error;
    EXPECT_TRUE(std::filesystem::exists(folder / "photo.jpg"));
    EXPECT_TRUE(std::filesystem::exists(folder / "photo-2.jpg"));

    // A relative path means nothing to the app: its record says so.
    const ScriptAnswer relative = compress(QStringList{QStringLiteral("photo.png")}, {{QStringLiteral("to"), text(folder)}});
    ASSERT_TRUE(relative.report) << relative.error;
    // A relative path fails only its own record; the call still returns a report.
    EXPECT_THAT((*relative.report)[0].value("error", ""), HasSubstr("Chemin relatif refusé : photo.png"));
}

TEST_F(AutomationTest, CompressResolvesTheFolderFromArgumentsAndProfiles) {
    const auto source = copySample("icon.png", "photo.png");
    // With neither "to" nor a default profile, the whole call is refused.
    const ScriptAnswer noFolder = compress(text(source));
    EXPECT_EQ(noFolder.errorName, kFailed);
    EXPECT_EQ(noFolder.error, "Dossier de destination manquant : passez \"to\" ou un profil qui en a un.");
    EXPECT_EQ(compress(text(source), {{QStringLiteral("profile"), QStringLiteral("Nope")}}).error,
              "Profil introuvable : Nope");
    // An unknown option key is refused rather than ignored, and the error names it.
    EXPECT_THAT(compress(text(source), {{QStringLiteral("folder"), text(m_dir.path())}}).error,
                HasSubstr("Option inconnue : folder."));

    saveProfile("Web", ImageFormat::webp, 60, m_dir / "web", false);
    // Only Archive is the default, so its folder and its PNG format apply when the call names
    // neither.
    saveProfile("Archive", ImageFormat::png, 100, m_dir / "archive", true);
    const ScriptAnswer byDefault = compress(text(source));
    ASSERT_TRUE(byDefault.report) << byDefault.error;
    EXPECT_EQ((*byDefault.report)[0].at("destination"), (m_dir / "archive/photo.png").string());
    // The profile name matches regardless of case ("web" finds Web); "to" replaces its folder
    // while its WebP format still applies.
    const ScriptAnswer named = compress(text(source), {{QStringLiteral("profile"), QStringLiteral("web")},
                                                       {QStringLiteral("to"), text(m_dir / "elsewhere")}});
    ASSERT_TRUE(named.report) << named.error;
    EXPECT_EQ((*named.report)[0].at("destination"), (m_dir / "elsewhere/photo.webp").string());
}

TEST_F(AutomationTest, CompressImagesUsesTheDefaultProfileAndLetsTheCallerOverrideTheFormat) {
    const auto source = copySample("icon.png", "photo.png");
    const ActionAnswer noFolder = compressImages({inputAt(source)});
    EXPECT_EQ(noFolder.errorName, kFailed);
    EXPECT_EQ(noFolder.error, "Dossier de destination manquant : renseignez-le, ou utilisez un profil qui en a un.");
    // An empty input list gets its own error even with no folder available, so it is checked
    // before the folder.
    EXPECT_EQ(compressImages({}).error, "Choisissez au moins une image à compresser.");

    // A default profile with a folder, JPEG and quality 30 now supplies everything the call leaves
    // out.
    saveProfile("Small", ImageFormat::jpeg, 30, m_dir / "small", true);
    const ActionAnswer byProfile = compressImages({inputAt(source)});
    ASSERT_TRUE(byProfile.outputs) << byProfile.error;
    ASSERT_EQ(names(*byProfile.outputs), std::vector<std::string>{"photo.jpg"});
    // The answer carries the written file, encoded at the profile's quality.
    const std::string written = test::readFile(m_dir / "small/photo.jpg");
    EXPECT_EQ(byProfile.outputs->front().bytes.toStdString(), written);
    // Matching a direct encode at quality 30 byte for byte shows the profile's quality was used.
    EXPECT_EQ(written, ImageCompressor::encode(test::readFile(source), ImageFormat::jpeg, 30));

    // An explicit format replaces the profile's format while the profile's folder is still used.
    const ActionAnswer asWebP = compressImages({inputAt(source)}, {{QStringLiteral("format"), QStringLiteral("webp")}});
    ASSERT_TRUE(asWebP.outputs) << asWebP.error;
    EXPECT_TRUE(std::filesystem::exists(m_dir / "small/photo.webp"));
    EXPECT_EQ(ImageDecoder::sniffFormat(asWebP.outputs->front().bytes.toStdString()), ImageFormat::webp);

    // CompressImages names the profile with "profileName", where Compress uses "profile".
    EXPECT_EQ(compressImages({inputAt(source)}, {{QStringLiteral("profileName"), QStringLiteral("Nope")}}).error,
              "Profil introuvable : Nope");
}

TEST_F(AutomationTest, CompressImagesRefusesOptionsItCannotHonour) {
    const auto source = copySample("icon.png", "photo.png");
    const QVariant folder = text(m_dir / "out");
    struct Case {
        QVariantMap options;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{QStringLiteral("quality"), 0}}, "Qualité invalide : choisissez un nombre entier de 1 à 100."},
        {{{QStringLiteral("quality"), 101}}, "Qualité invalide : choisissez un nombre entier de 1 à 100."},
        {{{QStringLiteral("quality"), 50.5}}, "Qualité invalide : choisissez un nombre entier de 1 à 100."},
        {{{QStringLiteral("quality"), QStringLiteral("80")}}, "Valeur de type inattendu pour l'option quality."},
        {{{QStringLiteral("format"), QStringLiteral("gif")}},
         "Format inconnu : gif. Choisissez parmi profileOrDefault, png, jpeg, heic, avif, webp, jxl."},
        {{{QStringLiteral("outputFolder"), QStringLiteral("out")}},
         "Chemin relatif refusé : out. Indiquez un chemin absolu ou une URL file://."},
        {{{QStringLiteral("folder"), folder}},
         "Option inconnue : folder. Options reconnues : format, quality, profileName, outputFolder, includeBytes."},
    };
    for (const Case& testCase : cases) {
        QVariantMap options = testCase.options;
        // Each case gets a valid folder unless it is the folder case itself, so every refusal
        // comes from the option under test.
        if (!options.contains(QStringLiteral("outputFolder"))) options.insert(QStringLiteral("outputFolder"), folder);
        const ActionAnswer answer = compressImages({inputAt(source)}, options);
        EXPECT_EQ(answer.errorName, kFailed);
        EXPECT_EQ(answer.error, testCase.error);
    }
    // No refused call created the output folder, so refusal happens before anything is written.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out"));
}

TEST_F(AutomationTest, CompressImagesNamesOutputsApartAndStopsAtTheFirstFailure) {
    const auto first = copySample("icon.png", "a/photo.png");
    const auto second = copySample("icon.png", "b/photo.png");
    // The folder is given as a file URL, which is accepted like an absolute path.
    const QVariantMap options{{QStringLiteral("outputFolder"), QString::fromStdString(fileURLFromPath(m_dir / "out", true))},
                              {QStringLiteral("quality"), 80}};
    const ActionAnswer answer = compressImages({inputAt(first), inputAt(second)}, options);
    ASSERT_TRUE(answer.outputs) << answer.error;
    // Two sources with the same stem are named apart, the first keeping the plain name.
    EXPECT_THAT(names(*answer.outputs), ElementsAre("photo.jpg", "photo-2.jpg"));
    EXPECT_EQ(answer.outputs->at(1).bytes.toStdString(), test::readFile(m_dir / "out/photo-2.jpg"));

    // A source in the destination folder is never replaced by an output.
    const auto own = copySample("landscape.jpg", "own/photo.jpg");
    const std::string ownBytes = test::readFile(own);
    const ActionAnswer beside = compressImages({inputAt(own)}, {{QStringLiteral("outputFolder"), text(m_dir / "own")}});
    ASSERT_TRUE(beside.outputs) << beside.error;
    // The source lies inside the destination folder, so its output moves to photo-2.jpg and the
    // source keeps its bytes.
    EXPECT_THAT(names(*beside.outputs), ElementsAre("photo-2.jpg"));
    EXPECT_EQ(test::readFile(own), ownBytes);

    // The names alone, when asked.
    const ActionAnswer namesOnly =
        compressImages({inputAt(first)}, {{QStringLiteral("outputFolder"), text(m_dir / "names")},
                                          {QStringLiteral("includeBytes"), false}});
    ASSERT_TRUE(namesOnly.outputs) << namesOnly.error;
    EXPECT_THAT(names(*namesOnly.outputs), ElementsAre("photo.jpg"));
    // With includeBytes false the name is still reported but the bytes come back empty.
    EXPECT_TRUE(namesOnly.outputs->front().bytes.isEmpty());

    // A corrupt second input ends the action; the first output stays.
    const AutomationInputFile broken{QByteArray("not an image at all"), QString(), QStringLiteral("broken.png")};
    const ActionAnswer failed =
        compressImages({inputAt(first), broken, inputAt(second)}, {{QStringLiteral("outputFolder"), text(m_dir / "stop")}});
    EXPECT_EQ(failed.errorName, kFailed);
    EXPECT_THAT(failed.error, ::testing::StartsWith("Échec de la compression de broken.png : "));
    // The message must go on past the file-name prefix with a reason of some length.
    EXPECT_GT(failed.error.size(), std::string("Échec de la compression de broken.png : ").size());
    EXPECT_TRUE(std::filesystem::exists(m_dir / "stop/photo.jpg"));
    // Exactly one entry: the first output was written and kept, and the third input was never
    // compressed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path() / "stop"), {}), 1);
}

TEST_F(AutomationTest, CompressImagesCopiesBytesWithoutAFileToATemporaryFileAndRemovesIt) {
    const std::string bytes = test::readFile(std::filesystem::path(TESSVANE_SAMPLES_DIR) / "icon.png");
    // A path that names no file: the bytes are what counts.
    const AutomationInputFile input{QByteArray::fromStdString(bytes), text(m_dir / "gone/shot.PNG"),
                                    QStringLiteral("shot.PNG")};
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    const ActionAnswer answer = compressImages({input}, {{QStringLiteral("outputFolder"), text(m_dir / "out")}});
    ASSERT_TRUE(answer.outputs) << answer.error;
    ASSERT_EQ(answer.outputs->size(), 1);
    // The copy was named by a UUID, and the output after it.
    EXPECT_TRUE(std::regex_match(answer.outputs->front().fileName.toStdString(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.jpg")))
        << answer.outputs->front().fileName.toStdString();
    EXPECT_TRUE(std::filesystem::exists(m_dir / "out" / answer.outputs->front().fileName.toStdString()));
    std::vector<std::string> leftovers;
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
        if (entry.path().extension() == ".PNG") leftovers.push_back(entry.path().string());
    }
    // The streamed message is evaluated only when the expectation fails, so front() is reached
    // only on a non-empty list.
    EXPECT_TRUE(leftovers.empty()) << leftovers.front();
}

// A call's message is counted against the app's read limit on the bus
// (63 MiB) for as long as it is held; above it the app stops reading until
// the message is released, so releasing it where the connection cannot
// resume reading left the app deaf for good.
TEST_F(AutomationTest, TheAppKeepsAnsweringAfterCallsAboveItsReadLimit) {
    // Just below the largest array the bus carries, and not an image.
    QByteArray payload((std::int64_t{64} << 20) - (std::int64_t{64} << 10), '\0');
    // The payload is 64 MiB less 64 KiB, that is 67 043 328 bytes, above the 63 MiB read limit.
    // Only its first eight bytes become a PNG signature and the rest stay zero.
    payload.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
    const AutomationInputFile big{payload, QString(), QStringLiteral("big.png")};
    const auto source = copySample("icon.png", "photo.png");
    struct Case {
        const char* what;
        QVariantMap options;
        std::string error;
    };
    // One case is refused while its options are checked, the other reaches the engine; both hold
    // the large message while they run.
    const std::vector<Case> cases = {
        {"refused before any work", {{QStringLiteral("quality"), 0}},
         "Qualité invalide : choisissez un nombre entier de 1 à 100."},
        {"failed in the engine", {}, "Échec de la compression de big.png : "},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QVariantMap options = testCase.options;
        options.insert(QStringLiteral("outputFolder"), text(m_dir / "out"));
        const ActionAnswer answer = compressImages({big}, options);
        EXPECT_EQ(answer.errorName, kFailed);
        EXPECT_THAT(answer.error, ::testing::StartsWith(testCase.error));

        // An ordinary call, and the bus's own introspection, still answer.
        const QDBusMessage introspection =
            m_bus->call(QStringLiteral("Introspect"), {}, 60'000, QStringLiteral("org.freedesktop.DBus.Introspectable"));
        EXPECT_EQ(introspection.type(), QDBusMessage::ReplyMessage) << introspection.errorMessage().toStdString();
        // A small ordinary call with includeBytes false, which must still get a normal reply after
        // the large one.
        const QDBusMessage ordinary = m_bus->call(
            QStringLiteral("CompressImages"),
            {QVariant::fromValue(AutomationInputFiles{inputAt(source)}),
             QVariantMap{{QStringLiteral("outputFolder"), text(m_dir / "out")}, {QStringLiteral("includeBytes"), false}}},
            60'000);
        ASSERT_EQ(ordinary.type(), QDBusMessage::ReplyMessage) << ordinary.errorMessage().toStdString();
    }
    // A QSocketNotifier warning on standard error fails the test even if every call was answered.
    EXPECT_THAT(m_headless.readAllStandardError().toStdString(), ::testing::Not(HasSubstr("QSocketNotifier")));
}

TEST_F(AutomationTest, TheFileManagerLauncherCompressesIntoTheDefaultProfilesFolder) {
    const auto first = copySample("icon.png", "pick/photo.png");
    copySample("landscape.jpg", "pick/view.jpg");
    // The launcher gets the private bus's address and the French locale that the expected messages
    // use.
    const std::map<std::string, std::optional<std::string>> environment = {
        {"DBUS_SESSION_BUS_ADDRESS", m_bus->address().toStdString()}, {"LANGUAGE", "fr"}, {"LC_ALL", "fr_FR.UTF-8"}};

    // The command cannot name a folder: without a default profile that has
    // one, it says where to give it one.
    const std::string howToSetAFolder =
        "tessvane: Aucun profil par défaut avec un dossier de destination, et tessvane --compress ne peut pas en "
        "indiquer un. Dans Tessvane, ouvrez Préférences › Profils d'export, choisissez un dossier pour un profil et "
        "cochez « Profil par défaut ».\n";
    const test::ProcessResult refused =
        test::runProcess({TESSVANE_APP_PATH, "--compress", first.string()}, environment);
    // With no profiles at all, the exit status is 1 and the guidance appears on standard error.
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_THAT(refused.standardError, HasSubstr(howToSetAFolder));
    // A default profile without a folder is refused the same way.
    saveProfile("Web", ImageFormat::webp, 70, std::nullopt, true);
    const test::ProcessResult withoutFolder =
        test::runProcess({TESSVANE_APP_PATH, "--compress", first.string()}, environment);
    EXPECT_EQ(withoutFolder.exitStatus, 1);
    EXPECT_THAT(withoutFolder.standardError, HasSubstr(howToSetAFolder));

    std::vector<ExportProfile> profiles = loadExportProfiles();
    // Giving the stored default profile a folder is enough for the next run to use it.
    profiles.front().destinationFolder = m_dir / "web";
    saveExportProfiles(profiles);
    // Relative names, as a file manager's script gets them.
    const test::ProcessResult done =
        test::runProcess({TESSVANE_APP_PATH, "--compress", "photo.png", "view.jpg"}, environment, m_dir / "pick");
    EXPECT_EQ(done.exitStatus, 0) << done.standardError;
    EXPECT_EQ(done.standardOutput, "photo.webp\nview.webp\n");
    EXPECT_EQ(ImageDecoder::sniffFormat(test::readFile(m_dir / "web/view.webp")), ImageFormat::webp);
}

TEST_F(AutomationTest, AWindowTakesTheNameOverFromAHeadlessInstanceWhichThenEnds) {
    QProcess window;
    QProcessEnvironment environment = appEnvironment();
    // The offscreen platform lets the windowed app start without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(environment);
    window.start(QString::fromLatin1(TESSVANE_APP_PATH), {});
    ASSERT_TRUE(window.waitForStarted());
    const pid_t windowPid = static_cast<pid_t>(window.processId());
    // The window registers on the same bus and ends up owning the name the headless instance held.
    ASSERT_TRUE(test::spinUntil([&] { return m_bus->servicePid() == windowPid; }, 60s));
    // The headless instance saw the window take over, and ended by itself.
    EXPECT_TRUE(m_headless.waitForFinished(60'000));
    // TearDown then finds the headless process already ended and only checks how it ended.
    EXPECT_THAT(m_headless.readAllStandardError().toStdString(), HasSubstr("took over"));

    // The window answers now.
    const auto source = copySample("icon.png", "photo.png");
    const ScriptAnswer answer = compress(text(source), {{QStringLiteral("to"), text(m_dir / "out")}});
    ASSERT_TRUE(answer.report) << answer.error;
    EXPECT_TRUE(std::filesystem::exists(m_dir / "out/photo.jpg"));
    // The window is this test's own process, so it is ended and its exit code checked here.
    window.terminate();
    EXPECT_TRUE(window.waitForFinished(60'000));
    EXPECT_EQ(window.exitCode(), 0) << window.readAllStandardError().toStdString();
}

// Every writer of one process meets in one folder at once: calls on the bus,
// a hot folder's conversions and an export through the local API. Each
// output they report is on disk with the size they report, and nothing one
// wrote was replaced by another.
TEST_F(AutomationTest, WritersMeetingInOneFolderNeverReplaceEachOther) {
    const auto out = m_dir / "out";
    const auto hot = m_dir / "hot";
    std::filesystem::create_directories(hot);
    // Every source is a photo.* of its own bytes, so that sizes tell outputs apart.
    const char* samples[] = {"landscape.png", "landscape.jpg", "landscape.webp", "landscape.avif",
                             "landscape.heic", "landscape.jxl", "icon.png", "screenshot.png"};
    const auto source = [&](int index, const std::string& folder) {
        // Sources cycle through the eight samples by index modulo 8, each copied as photo plus its
        // extension into a folder of its own.
        const std::string sample = samples[index % std::size(samples)];
        return copySample(sample, folder + "/photo" + std::filesystem::path(sample).extension().string());
    };

    // The app again, now with its local API and a hot folder into the same folder.
    m_headless.terminate();
    // The instance from SetUp is stopped so that a new one starts with the settings and hot folder
    // written below.
    ASSERT_TRUE(m_headless.waitForFinished(120'000));
    const int port = test::freePort();
    const std::string token = "ezbj_CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC";
    // The settings file goes under this process's XDG_CONFIG_HOME, which the app inherits through
    // the system environment copied by appEnvironment.
    const std::filesystem::path config = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Tessvane";
    std::filesystem::create_directories(config);
    test::writeFile(config / "Tessvane.conf",
                    "[General]\nlocalAPIEnabled=true\nlocalAPIPort=" + std::to_string(port) + "\nlocalAPIToken=" + token + "\n");
    const HotFolder hotFolder{Uuid::random(), "Arrivées", hot, out, std::nullopt, ImageFormat::jpeg, 70, true};
    std::filesystem::create_directories(JSONFileStore::folder());
    // The hot folder goes straight into the store as a one-element JSON array, written with the
    // same coding the app decodes.
    test::writeFile(JSONFileStore::folder() / "hotFolders.json", Json::array({JsonCoding<HotFolder>::encode(hotFolder)}).dump());
    m_headless.start(QString::fromLatin1(TESSVANE_APP_PATH), {QStringLiteral("--headless")});
    ASSERT_TRUE(m_headless.waitForStarted());
    ASSERT_TRUE(test::spinUntil([this] { return m_bus->servicePid() == m_headless.processId(); }));
    // Each request is a raw HTTP/1.1 exchange carrying the bearer token, with a 170 s bound on a
    // slow answer.
    const auto api = [&](const std::string& method, const std::string& path, const std::string& body) {
        return test::parseReply(test::httpExchange(port, method + " " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                                       token + "\r\nContent-Length: " + std::to_string(body.size()) +
                                                       "\r\n\r\n" + body, "127.0.0.1", std::chrono::seconds(170)));
    };
    // Polls until the new instance's local API answers.
    ASSERT_TRUE(test::spinUntil([&] { return api("GET", "/v1/status", "").status == 200; }));

    // The workspace holds three photos, encoded.
    std::string paths;
    // Builds the quoted, comma-separated body of a JSON array, for example "p0","p1","p2", with a
    // comma only before the second and third paths.
    for (int i = 0; i < 3; ++i) paths += (i ? ",\"" : "\"") + source(i, "workspace" + std::to_string(i)).string() + "\"";
    ASSERT_EQ(api("POST", "/v1/import", R"({"paths":[)" + paths + "]}").status, 200);

    // What the hot folder has recorded as converted.
    const auto processed = [&] {
        // Counts the entries recorded under this hot folder's id; a missing file, an unparsable
        // table or a missing id all count as none.
        std::error_code error;
        if (!std::filesystem::exists(JSONFileStore::folder() / "hotFolderProcessed.json", error)) return std::size_t{0};
        const std::optional<Json> table = parseJson(test::readFile(JSONFileStore::folder() / "hotFolderProcessed.json"));
        return table && table->contains(hotFolder.id.toString()) ? (*table)[hotFolder.id.toString()].size() : std::size_t{0};
    };
    // The hot folder's scan comes first and lasts: a hundred photos arrive at
    // once, complete (older than its stability wait). Its names are taken
    // when it starts, which its first output shows.
    std::vector<std::filesystem::path> dropped;
    for (int i = 0; i < 100; ++i) {
        // The first three arrivals use samples 3 to 5, so their photo names differ from the
        // workspace's. The rest are copies of one PNG under distinct names.
        const auto staged = i < 3 ? source(i + 3, "staged") : copySample("landscape.png", "staged/more" + std::to_string(i) + ".png");
        // Each file is dated a minute back before it is renamed into the hot folder, so it arrives
        // complete and already older than the stability wait.
        std::filesystem::last_write_time(staged, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
        dropped.push_back(hot / staged.filename());
        std::filesystem::rename(staged, dropped.back());
    }
    // Waits for the first output in out, which shows the scan has started before the calls are
    // sent.
    ASSERT_TRUE(test::spinUntil([&] {
        std::error_code error;
        return !std::filesystem::is_empty(out, error) && !error;
    }));

    // Twelve calls at once, each a photo and three more files, while the
    // scan runs. A call that fails at once tells when the twelve have
    // arrived: the app reads calls in order.
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < 12; ++i) {
        QStringList files{text(source(i, "call" + std::to_string(i)))};
        for (int extra = 3; extra < 6; ++extra) {
            files << text(copySample("landscape.png", "call" + std::to_string(i) + "/more" + std::to_string(extra) + ".png"));
        }
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Compress"));
        message.setArguments({QVariant::fromValue(QDBusVariant(files)),
                              QVariantMap{{QStringLiteral("to"), text(out)}, {QStringLiteral("format"), QStringLiteral("jpeg")}}});
        // Sent asynchronously so that all twelve are on the bus before any reply. Each call's
        // sources sit in a folder of their own and all outputs go to out.
        calls.push_back(m_bus->connection().asyncCall(message, 180'000));
    }
    EXPECT_EQ(compress(QStringList{}).errorName, kFailed);
    // And the workspace exports while both run.
    const Json exported = api("POST", "/v1/export", R"({"folder":")" + out.string() + R"("})").json();

    // What each writer reports: destination and size.
    std::map<std::string, std::int64_t> reported;
    const auto report = [&](const std::string& destination, std::int64_t size) {
        // Two writers reporting the same destination would mean one replaced the other's file, so
        // a second report of a path fails at once.
        EXPECT_TRUE(reported.emplace(destination, size).second) << destination << " reported twice";
    };
    // One export record per workspace photo.
    ASSERT_EQ(exported.size(), 3u) << exported.dump();
    for (const Json& entry : exported) report(entry.at("destination"), entry.at("compressedSizeBytes"));
    for (QDBusPendingCall& call : calls) {
        // Replies are collected in send order; each must be a success, and every record it carries
        // is added to the map.
        call.waitForFinished();
        const QDBusMessage reply = call.reply();
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        const std::optional<Json> results = parseJson(reply.arguments().value(0).toString().toStdString());
        ASSERT_TRUE(results);
        for (const Json& entry : *results) report(entry.at("destination"), entry.at("compressedSizeBytes"));
    }
    // The hot folder reports in its log only: its outputs are the files left over.
    ASSERT_TRUE(test::spinUntil([&] { return processed() == dropped.size(); }));

    std::size_t leftOver = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        // Each file in out is either a reported output, whose size must match its report, or a hot
        // folder output, which is counted and must be JPEG.
        const auto it = reported.find(entry.path().string());
        if (it == reported.end()) {
            ++leftOver;
            EXPECT_EQ(detectImageFormat(entry.path()), ImageFormat::jpeg) << entry.path();
        } else {
            EXPECT_EQ(static_cast<std::int64_t>(entry.file_size()), it->second) << entry.path();
            reported.erase(it);
        }
    }
    // Anything still in reported was reported but is no longer on disk. As with leftovers above,
    // begin() runs only on failure, when the map is not empty.
    EXPECT_TRUE(reported.empty()) << reported.begin()->first << " is gone";
    // The leftovers must number exactly the dropped files: one hot folder output each.
    EXPECT_EQ(leftOver, dropped.size());
    // The hot folder's inputs are still in place after conversion.
    for (const auto& file : dropped) EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

// The activation as a desktop does it: no Tessvane running, a command-line
// client calls the name, the bus starts the app from its activation file,
// and the answer comes back to the client.
TEST(AutomationActivation, AGdbusCallStartsTessvaneThroughTheServiceFile) {
    test::TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(TESSVANE_SAMPLES_DIR) / "icon.png", dir.path() / "icon.png");
    // Only the config file is written: dbus-run-session starts a daemon with it and ends it when
    // the script exits.
    const std::filesystem::path config = PrivateSessionBus::writeConfig(dir.path());
    // The call, then the app stopped as a session's end would, before the
    // bus goes.
    const std::string script =
        "gdbus call --session --dest org.tessvane.Tessvane --object-path /org/tessvane/Tessvane "
        "--method org.tessvane.Tessvane.Automation.Compress \"<['" + (dir.path() / "icon.png").string() +
        "']>\" \"{'to': <'" + (dir.path() / "out").string() + "'>}\" || exit 1\n"
        "pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.tessvane.Tessvane | sed 's/[^ ]* \\([0-9]*\\).*/\\1/')\n"
        "kill \"$pid\"\n"
        "while [ -e /proc/$pid ] && ! grep -q '^[0-9]* ([^)]*) Z' /proc/$pid/stat 2>/dev/null; do sleep 0.1; done\n";
    // dbus-run-session sets the session bus address for the script, so each gdbus --session call
    // reaches this bus. The script exits with 1 when the Compress call fails.
    const test::ProcessResult result = test::runProcess(
        {"/usr/bin/dbus-run-session", "--config-file=" + config.string(), "--", "/bin/sh", "-c", script},
        {{"LANGUAGE", "fr"}, {"LC_ALL", "fr_FR.UTF-8"}});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // gdbus prints the returned string in its own quoted form, which doubles the backslash in each
    // escaped slash of the reply.
    EXPECT_THAT(result.standardOutput, HasSubstr("\\\\/out\\\\/icon.jpg"));
    // The daemon's activation message on standard error shows the app was started through the
    // service file.
    EXPECT_THAT(result.standardError, HasSubstr("Successfully activated service 'org.tessvane.Tessvane'"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out/icon.jpg"));
}

}  // namespace
}  // namespace tessvane
