#include "app/core/LocalAPIController.h"

#include "app/core/AppSettings.h"
#include "app/core/MainThread.h"

#include <QRegularExpression>

namespace tessvane {

namespace {

// Answers one request on the main thread, where the workspace lives.
QCoro::Task<> answer(std::shared_ptr<LocalAPIRouter> router, LocalAPIRequest request, LocalAPIServer::Reply reply) {
    auto handling = router->handle(std::move(request));
    LocalAPIResponse response = co_await handling;
    reply(std::move(response));
}

}  // namespace

LocalAPIController::LocalAPIController(BatchViewModel& model, QObject* parent,
                                       std::chrono::milliseconds requestReadTimeout)
    : QObject(parent), m_router(std::make_shared<LocalAPIRouter>(model)), m_requestReadTimeout(requestReadTimeout) {
    if (LocalAPISettings::isEnabled()) start();
}

LocalAPIController::~LocalAPIController() {
    stop();
}

void LocalAPIController::setEnabled(bool enabled) {
    LocalAPISettings::setEnabled(enabled);
    if (enabled) {
        start();
    } else {
        stop();
    }
}

bool LocalAPIController::setPort(const QString& typed) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    bool parsed = false;
    const int port = decimal.match(typed).hasMatch() ? typed.toInt(&parsed) : 0;
    if (!parsed || port < 1 || port > 65535) return false;
    // The same port with the server in the state the switch asks for: no restart.
    if (port == LocalAPISettings::port() && m_isRunning == LocalAPISettings::isEnabled()) return true;
    LocalAPISettings::setPort(port);
    if (LocalAPISettings::isEnabled()) start();
    return true;
}

QString LocalAPIController::regenerateToken() {
    const QString token = LocalAPISettings::generateToken();
    LocalAPISettings::setToken(token);
    return token;
}

void LocalAPIController::start() {
    stop();
    // Clients read the token from the settings file before their first
    // request: it must be there once the API is on, not made by the first
    // request that could not have carried it.
    LocalAPISettings::token();
    // The server's thread holds the router weakly: a request that arrives
    // while the app shuts down is answered without touching it.
    std::weak_ptr<LocalAPIRouter> weakRouter = m_router;
    auto server = std::make_unique<LocalAPIServer>(
        m_requestReadTimeout, [weakRouter](LocalAPIRequest request, LocalAPIServer::Reply reply) {
            postToMainThread([weakRouter, request = std::move(request), reply = std::move(reply)]() mutable {
                const std::shared_ptr<LocalAPIRouter> router = weakRouter.lock();
                if (!router) {
                    reply(LocalAPIResponse::error(500, "Internal Server Error"));
                    return;
                }
                answer(router, std::move(request), std::move(reply));
            });
        });
    if (const std::optional<QString> error = server->start(LocalAPISettings::port())) {
        setRunning(false);
        setLastError(error);
        return;
    }
    m_server = std::move(server);
    setLastError(std::nullopt);
    setRunning(true);
}

void LocalAPIController::stop() {
    if (m_server) {
        m_server->stop();
        m_server.reset();
    }
    setRunning(false);
}

void LocalAPIController::setRunning(bool running) {
    if (running == m_isRunning) return;
    m_isRunning = running;
    Q_EMIT isRunningChanged();
}

void LocalAPIController::setLastError(std::optional<QString> error) {
    if (error == m_lastError) return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

}  // namespace tessvane
