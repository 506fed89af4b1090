/*
 * Gives the app tests one shared Qt application and loops that pump its events until a condition
 * holds or a time has passed. It also wraps WorkspaceEncoder::encode so that each call is recorded
 * and can be held at a gate; one mutex and one condition variable guard that state. ManifestServer
 * answers raw HTTP on the loopback interface from the event loop, and spawnHeadless starts the app
 * binary with its XDG data and config folders redirected. WorkspaceTest empties the shared storage
 * folder before and after each test. Every wait here runs the main thread's event loop, so queued
 * signals, posted results and coroutines keep advancing while a test waits.
 */
#include "app/AppTestSupport.h"

#include "engine/CallOptions.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <spawn.h>

#include <string>
#include <thread>
#include <vector>

// environ is the process environment as a null-terminated array of "NAME=value" strings;
// spawnHeadless copies it for the child.
extern char** environ;

namespace tessvane::test {

QCoreApplication& application() {
    // The window tests make a QApplication first; the rest needs no more
    // than this.
    if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
    // These are static because QCoreApplication keeps references to argc and argv for its whole
    // lifetime. The application is allocated once and never deleted, so it lasts until the process
    // exits.
    static int argc = 1;
    static char name[] = "tessvane_app_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // Makes sure an application exists before processEvents is called on it.
    application();
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The time check comes only after a failed condition, so a condition that turns true on
        // the last pass still returns true. With the 60 s default, false comes on the first check
        // after 60 000 ms.
        if (timer.elapsed() > limit.count()) return false;
        // Each pass handles events for at most 20 ms, then sleeps 1 ms, so a condition set by
        // another thread is not polled in a busy loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Unlike spinUntil, this does not create the application; its callers, such as
// WorkspaceTest::TearDown, run after one exists.
void spinFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
}

EncodeFunction InstrumentedEncoder::function() {
    // The function captures this, so the InstrumentedEncoder must outlive every call made through
    // it.
    return [this](const EncodeRequest& request, const CallOptions& options) {
        {
            std::unique_lock lock(m_mutex);
            // Each call is recorded before the gate, so started() also counts calls that are only
            // waiting at a closed gate.
            m_calls.push_back({request.source, request.format, request.quality, request.prepared != nullptr,
                               options.threadCount()});
            ++m_inside;
            // m_inside counts calls from recording to return, whether waiting or encoding. Three
            // calls waiting together set m_mostAtOnce to 3 even if none has encoded yet.
            m_mostAtOnce = std::max(m_mostAtOnce, m_inside);
            m_changed.notify_all();
            // A requested stop does not notify m_changed, so the 5 ms timed wait is what re-reads
            // stopRequested while the gate stays closed.
            while (!m_gateOpen && !(m_honourStop && options.stopRequested())) {
                m_changed.wait_for(lock, std::chrono::milliseconds(5));
            }
        }
        CallOptions used = options;
        // When stops are not honoured, the stop token is cleared on a copy of the options, so the
        // real encoder runs to the end as an uninterruptible codec would. Otherwise the encoder
        // receives the requested stop.
        if (!m_honourStop) used.stopToken = {};
        // The lock is released while encoding, so several calls can encode at once. Both paths
        // decrement m_inside and count the call as finished, including a thrown cancellation,
        // before returning or rethrowing.
        try {
            EncodeResult result = WorkspaceEncoder::encode(request, used);
            const std::lock_guard lock(m_mutex);
            --m_inside;
            ++m_finished;
            return result;
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            --m_inside;
            ++m_finished;
            throw;
        }
    };
}

// Affects calls already waiting as well as later ones, since each waiter re-reads both flags on
// every pass.
void InstrumentedEncoder::closeGate(bool honourStop) {
    const std::lock_guard lock(m_mutex);
    m_gateOpen = false;
    m_honourStop = honourStop;
}

void InstrumentedEncoder::openGate() {
    const std::lock_guard lock(m_mutex);
    m_gateOpen = true;
    // Wakes waiters at once instead of leaving them to their next 5 ms timeout.
    m_changed.notify_all();
}

int InstrumentedEncoder::started() const {
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_calls.size());
}

int InstrumentedEncoder::finished() const {
    const std::lock_guard lock(m_mutex);
    return m_finished;
}

std::vector<InstrumentedEncoder::Call> InstrumentedEncoder::calls() const {
    const std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so the test can inspect it while calls keep being
    // appended.
    return m_calls;
}

int InstrumentedEncoder::mostAtOnce() const {
    const std::lock_guard lock(m_mutex);
    return m_mostAtOnce;
}

ManifestServer::ManifestServer(std::optional<QByteArray> body) : m_body(std::move(body)) {
    // Each accepted socket's readyRead handler uses the socket itself as context, so the
    // connection ends when the socket is destroyed.
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // Responds once a chunk of the request contains the end of its headers. With no
                // body the connection stays open and unanswered, which models a server that never
                // replies.
                if (!socket->readAll().contains("\r\n\r\n") || !m_body) return;
                // Content-Length is the body's byte count, and Connection: close tells the client
                // the exchange ends with this reply.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: " + QByteArray::number(m_body->size()) + "\r\n\r\n" + *m_body);
                socket->disconnectFromHost();
            });
        }
    });
    // Port 0 lets the system pick a free port, which url() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl ManifestServer::url() const {
    // The path is fixed only for the client's sake; the server answers any path the same way.
    return QUrl(QStringLiteral("http://127.0.0.1:%1/version.json").arg(m_server.serverPort()));
}

pid_t spawnHeadless(const std::filesystem::path& folder) {
    std::vector<std::string> environment;
    // Copies the environment without the two XDG variables, so the child gets exactly one of each,
    // both pointing into folder.
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
        environment.push_back(entry);
    }
    environment.push_back("XDG_DATA_HOME=" + (folder / "data").string());
    environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    std::vector<char*> envp;
    // envp points into the strings held by environment, which must stay alive and unchanged until
    // posix_spawn returns.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = TESSVANE_APP_PATH;
    std::string flag = "--headless";
    // posix_spawn takes non-const char* arguments, hence the local string copies; the array ends
    // with the required nullptr.
    char* argv[] = {program.data(), flag.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno; any non-zero result becomes
    // -1.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

void WorkspaceTest::SetUp() {
    application();
    // Removing the folder first gives each test an empty store, whatever an earlier test or run
    // left there.
    std::filesystem::remove_all(JSONFileStore::folder());
}

void WorkspaceTest::TearDown() {
    // Posted results of work that outlived its model still run, and end.
    spinFor(std::chrono::milliseconds(20));
    std::filesystem::remove_all(JSONFileStore::folder());
}

// Creates missing parent folders, so names such as "in/a.png" work, and replaces any earlier copy.
std::filesystem::path WorkspaceTest::copySample(const std::string& sample, const std::string& name) const {
    const std::filesystem::path path = m_dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(std::filesystem::path(TESSVANE_SAMPLES_DIR) / sample, path,
                               std::filesystem::copy_options::overwrite_existing);
    return path;
}

std::filesystem::path WorkspaceTest::writeBytes(const std::string& name, std::string_view bytes) const {
    const std::filesystem::path path = m_dir / name;
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, bytes);
    return path;
}

BatchViewModel::Options WorkspaceTest::options(bool restoreSession) {
    BatchViewModel::Options options;
    // Every model built from these options encodes through m_encoder, so the test can count and
    // gate its encodes.
    options.encoder = m_encoder.function();
    options.restoreSession = restoreSession;
    return options;
}

bool WorkspaceTest::settle(BatchViewModel& model) {
    // Uses spinUntil's default limit; false means the model did not settle within it.
    return spinUntil([&] { return model.isSessionRestored() && !model.isEncoding() && !model.hasPendingRecompute(); });
}

}  // namespace tessvane::test
