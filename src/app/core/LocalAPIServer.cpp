/*
 * Serves the local API over loopback TCP on a thread of its own: each LocalAPIServer method blocks
 * its caller while the listener, moved to that thread, does the work. The listener wraps each
 * accepted socket in a LocalAPIConnection that it owns and keeps in a list, oldest first. A
 * connection feeds the chunks it receives to a request reader, hands a complete request to the
 * router, then writes the answer and closes. A shared ReplyTarget lets the router's reply, from
 * any thread, reach the connection only while it still exists, queued onto the server thread.
 */
#include "app/core/LocalAPIServer.h"

#include "app/core/LocalAPIRequestReader.h"
#include "app/core/QtBridge.h"
#include "common/Localization.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <list>
#include <mutex>

namespace tessvane {

namespace {

// Reads at most 64 KiB at a time, so a large body reaches the reader in several feeds.
constexpr qint64 kBytesPerReceive = 65'536;
// A client that never reads its answer does not hold the connection for ever.
constexpr std::chrono::seconds kCloseGrace{10};

// Each connection is a descriptor: the usual soft limit of 1024 would refuse
// clients long before the connection cap does.
void raiseDescriptorLimit() {
    static std::once_flag once;
    // call_once makes only the first start of any server in the process touch the limit.
    std::call_once(once, [] {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
        // The soft limit goes up to the hard limit, capped at 65536: a hard limit of 4096 gives
        // 4096, an unlimited one gives 65536.
        const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65'536);
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = wanted;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

std::string timeoutMessage(std::chrono::milliseconds timeout) {
    // Whole seconds by integer division: 1500 ms reads "1s", and anything under 1000 ms reads
    // "0s".
    return "Request not received within " + std::to_string(timeout.count() / 1000) + "s";
}

}  // namespace

class LocalAPIConnection;

// Where a router's answer goes: the connection while it exists. The router
// may answer from any thread, after the connection is gone.
struct ReplyTarget {
    std::mutex mutex;
    LocalAPIConnection* connection = nullptr;
};

class LocalAPIConnection : public QObject {
public:
    LocalAPIConnection(QTcpSocket* socket, std::chrono::milliseconds timeout, const LocalAPIServer::Router& router,
                       std::function<void(LocalAPIConnection*)> finished)
        : m_socket(socket), m_timeout(timeout), m_router(router), m_finished(std::move(finished)),
          m_target(std::make_shared<ReplyTarget>()) {
        // Parenting makes the socket die with its connection.
        m_socket->setParent(this);
        m_target->connection = this;
        QObject::connect(m_socket, &QTcpSocket::readyRead, this, [this] { receive(); });
        QObject::connect(m_socket, &QTcpSocket::disconnected, this, [this] { peerEnded(); });
        m_deadline.setSingleShot(true);
        QObject::connect(&m_deadline, &QTimer::timeout, this, [this] { deadlinePassed(); });
    }

    // Starts reading; after the listener has taken the connection in, since
    // reading may end it at once.
    void begin() {
        // The deadline is started once and not restarted per chunk, so it bounds the whole
        // request, not the idle time between chunks.
        m_deadline.start(m_timeout);
        receive();
    }

    ~LocalAPIConnection() override {
        const std::lock_guard lock(m_target->mutex);
        m_target->connection = nullptr;
    }

    bool isReading() const { return m_state == State::reading; }

    // Closed without an answer to make room for a newer client.
    void evict() {
        if (m_state == State::done) return;
        m_socket->abort();
        end();
    }

    void respond(const LocalAPIResponse& response) {
        // Only the first answer is written: a router reply arriving after a 408 finds the state
        // closing and is dropped.
        if (m_state == State::done || m_state == State::closing) return;
        m_deadline.stop();
        m_state = State::closing;
        // The peer left while the router worked (peerEnded does not end a routing connection), so
        // there is nobody to write to.
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            end();
            return;
        }
        const std::string bytes = response.serialized();
        m_socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
        // Closes once everything is written; the grace timer covers a client
        // that never reads.
        m_deadline.start(kCloseGrace);
        // Closing waits for the written bytes to go out; the disconnected signal then reaches
        // peerEnded, which ends the connection since it is no longer routing.
        m_socket->disconnectFromHost();
    }

private:
    enum class State { reading, routing, closing, done };

    void receive() {
        // Stops once a request is complete or answered, so bytes sent after the request are never
        // read.
        while (m_state == State::reading && m_socket->bytesAvailable() > 0) {
            const QByteArray chunk = m_socket->read(kBytesPerReceive);
            if (chunk.isEmpty()) break;
            handle(m_reader.feed(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size()))));
        }
    }

    void peerEnded() {
        if (m_state == State::reading) {
            receive();
            // End of stream lets the reader judge what arrived before the peer closed.
            if (m_state == State::reading) handle(m_reader.finish());
        }
        // A closed socket cannot carry an answer any more: nothing is left
        // to do once it is not waiting for the router.
        if (m_state != State::routing) end();
    }

    // The timer is stopped while routing, so it only fires while reading (the read deadline) or
    // while closing (the grace period).
    void deadlinePassed() {
        if (m_state == State::reading) {
            respond(LocalAPIResponse::error(408, timeoutMessage(m_timeout)));
        } else if (m_state == State::closing) {
            m_socket->abort();
            end();
        }
    }

    void handle(LocalAPIRequestReader::Outcome outcome) {
        switch (outcome) {
            case LocalAPIRequestReader::Outcome::needMore:
                return;
            case LocalAPIRequestReader::Outcome::malformed:
                respond(LocalAPIResponse::error(400, "Malformed request"));
                return;
            case LocalAPIRequestReader::Outcome::payloadTooLarge:
                respond(LocalAPIResponse::error(
                    413, "Request body exceeds " + std::to_string(LocalAPIRequestReader::kMaxBodyBytes) + " bytes"));
                return;
            case LocalAPIRequestReader::Outcome::request:
                break;
        }
        // Routing time has no limit: the deadline stays stopped until respond starts the grace
        // timer.
        m_state = State::routing;
        m_deadline.stop();
        // The callback holds the shared target, not the connection, so it may safely outlive the
        // connection.
        m_router(m_reader.takeRequest(), [target = m_target](LocalAPIResponse response) {
            const std::lock_guard lock(target->mutex);
            if (!target->connection) return;
            LocalAPIConnection* connection = target->connection;
            QMetaObject::invokeMethod(
                connection, [connection, response = std::move(response)] { connection->respond(response); },
                Qt::QueuedConnection);
        });
    }

    void end() {
        // Repeat calls do nothing, so the listener's list loses the connection once and deletion
        // is scheduled once.
        if (m_state == State::done) return;
        m_state = State::done;
        m_deadline.stop();
        m_finished(this);
        // Deferred, since end runs from inside this object's own socket and timer signals.
        deleteLater();
    }

    QTcpSocket* m_socket;
    std::chrono::milliseconds m_timeout;
    // Refers to the listener's router; the listener owns every connection and so outlives it.
    const LocalAPIServer::Router& m_router;
    std::function<void(LocalAPIConnection*)> m_finished;
    std::shared_ptr<ReplyTarget> m_target;
    LocalAPIRequestReader m_reader;
    QTimer m_deadline;
    State m_state = State::reading;
};

// The listening socket and the connections, on the server's thread.
class LocalAPIListener : public QObject {
public:
    LocalAPIListener(std::chrono::milliseconds timeout, LocalAPIServer::Router router)
        : m_timeout(timeout), m_router(std::move(router)) {}

    std::optional<QString> listen(int port) {
        // Closing first makes a second start replace the earlier listener.
        close();
        m_server = new QTcpServer(this);
        m_server->setListenBacklogSize(1024);
        // The loopback address only: the API is never reachable from
        // another machine.
        if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port))) {
            const QString reason =
                m_server->serverError() == QAbstractSocket::AddressInUseError
                    ? toQString(Localization::format("error.portInUseFormat", "Le port %@ est déjà utilisé.",
                                                     {std::to_string(port)}))
                    : m_server->errorString();
            // Freed at once: listen failed, so no signal of this server is queued.
            delete m_server;
            m_server = nullptr;
            return reason;
        }
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        return std::nullopt;
    }

    void close() {
        if (!m_server) return;
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }

    int port() const { return m_server ? m_server->serverPort() : 0; }

private:
    void accept() {
        // Drains every pending connection, since one newConnection signal may stand for several.
        while (m_server && m_server->hasPendingConnections()) {
            QTcpSocket* socket = m_server->nextPendingConnection();
            // Eviction ends the victim at once, so the list shrinks before the new connection
            // joins. When no connection is still reading, the new one is added anyway, over the
            // cap.
            if (static_cast<int>(m_connections.size()) >= LocalAPIServer::kMaxConnections) evictOldestReader();
            auto* connection = new LocalAPIConnection(socket, m_timeout, m_router, [this](LocalAPIConnection* done) {
                m_connections.remove(done);
            });
            // Owned by the listener: connections still open when the server
            // stops go with it.
            connection->setParent(this);
            m_connections.push_back(connection);
            connection->begin();
        }
    }

    void evictOldestReader() {
        const auto oldest = std::find_if(m_connections.begin(), m_connections.end(),
                                         [](const LocalAPIConnection* c) { return c->isReading(); });
        if (oldest != m_connections.end()) (*oldest)->evict();
    }

    std::chrono::milliseconds m_timeout;
    LocalAPIServer::Router m_router;
    QTcpServer* m_server = nullptr;
    std::list<LocalAPIConnection*> m_connections;  // oldest first
};

LocalAPIServer::LocalAPIServer(std::chrono::milliseconds requestReadTimeout, Router router) {
    m_thread.setObjectName(QStringLiteral("org.tessvane.Tessvane.localapi"));
    // Made on the caller's thread and moved before the thread runs; deleteLater on finished frees
    // it on its own thread.
    m_listener = new LocalAPIListener(requestReadTimeout, std::move(router));
    m_listener->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_listener, &QObject::deleteLater);
    m_thread.start();
}

LocalAPIServer::~LocalAPIServer() {
    // stop needs the server thread's event loop, so it must run before quit.
    stop();
    m_thread.quit();
    m_thread.wait();
}

std::optional<QString> LocalAPIServer::start(int port) {
    raiseDescriptorLimit();
    // -1 becomes 0 (any free port) and 70000 becomes 65535.
    port = std::clamp(port, 0, 65535);
    std::optional<QString> error;
    QMetaObject::invokeMethod(
        m_listener, [&] { error = m_listener->listen(port); }, Qt::BlockingQueuedConnection);
    return error;
}

void LocalAPIServer::stop() {
    QMetaObject::invokeMethod(m_listener, [this] { m_listener->close(); }, Qt::BlockingQueuedConnection);
}

bool LocalAPIServer::isListening() const {
    // The port is 0 only when no server is listening.
    return port() != 0;
}

int LocalAPIServer::port() const {
    int port = 0;
    QMetaObject::invokeMethod(
        m_listener, [&] { port = m_listener->port(); }, Qt::BlockingQueuedConnection);
    return port;
}

}  // namespace tessvane
