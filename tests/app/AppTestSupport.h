#pragma once

#include "app/core/BatchViewModel.h"
#include "app/core/WorkspaceEncoder.h"
#include "storage/JSONFileStore.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QTcpServer>
#include <QUrl>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::test {

// The process's one Qt application object, made on first use.
QCoreApplication& application();

// Runs the main thread's event loop until the condition holds; false when it
// still does not after `limit` (a generous bound against a hang, never a
// measure of speed).
bool spinUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(60));
// Runs the event loop for a while, letting timers and posted work run.
void spinFor(std::chrono::milliseconds duration);

// Runs a task to its end on the event loop.
template <class T>
T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

// The engine's encode, counted, and held at a gate when the test closes it:
// how the tests watch the order and number of encodes without timing them.
class InstrumentedEncoder {
public:
    struct Call {
        std::filesystem::path source;
        ImageFormat format;
        double quality;
        bool fromPrepared;
        int threads;
    };

    EncodeFunction function();

    // While closed, calls wait before encoding. They give up with a
    // cancellation when their stop is requested, unless honourStop is false:
    // then they behave like a codec that cannot be interrupted, wait for the
    // gate and return their bytes.
    void closeGate(bool honourStop = true);
    void openGate();
    // Calls that have started (reached the gate), and those that returned.
    int started() const;
    int finished() const;
    std::vector<Call> calls() const;
    // Largest number of calls that were inside the encoder at once.
    int mostAtOnce() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_gateOpen = true;
    bool m_honourStop = true;
    int m_inside = 0;
    int m_mostAtOnce = 0;
    int m_finished = 0;
    std::vector<Call> m_calls;
};

// An HTTP server on 127.0.0.1 that answers every request with one JSON body,
// or never answers: the update check's manifest in tests.
class ManifestServer {
public:
    explicit ManifestServer(std::optional<QByteArray> body);
    QUrl url() const;

private:
    QTcpServer m_server;
    std::optional<QByteArray> m_body;
};

// Starts `tessvane --headless` as its own process, with folder/data and
// folder/config as its storage and settings folders; -1 when it cannot.
pid_t spawnHeadless(const std::filesystem::path& folder);

// A workspace test: a private storage folder and a folder for its files.
class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A copy of one of the repository's sample images under another name.
    std::filesystem::path copySample(const std::string& sample, const std::string& name) const;
    std::filesystem::path writeBytes(const std::string& name, std::string_view bytes) const;

    BatchViewModel::Options options(bool restoreSession = false);
    // Waits until every image is encoded (or failed) and nothing is pending.
    static bool settle(BatchViewModel& model);

    TempDir m_dir;
    InstrumentedEncoder m_encoder;
};

}  // namespace tessvane::test
