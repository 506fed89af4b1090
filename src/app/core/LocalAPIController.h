#pragma once

#include "app/core/LocalAPIRouter.h"
#include "app/core/LocalAPIServer.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tessvane {

class BatchViewModel;

// Owns the local API for the app's one workspace: starts the server when the
// API is enabled, stops it when not, and publishes whether it runs and the
// last failure, for the settings window. Main thread.
class LocalAPIController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    static constexpr std::chrono::seconds kRequestReadTimeout{30};

    // Starts the server at once when "localAPIEnabled" is set.
    explicit LocalAPIController(BatchViewModel& model, QObject* parent = nullptr,
                                std::chrono::milliseconds requestReadTimeout = kRequestReadTimeout);
    ~LocalAPIController() override;

    // (Re)starts on the stored port.
    void start();
    void stop();

    // The settings window's actions; their rules live here, not in the view.
    // Stores the switch, then starts or stops.
    void setEnabled(bool enabled);
    // A port as the user typed it: a whole decimal number from 1 to 65535
    // (a sign allowed). Stored, and the server restarted on it when the API
    // is on. False, with nothing changed, for anything else.
    bool setPort(const QString& typed);
    // A new token, stored: the old one is refused from the next request.
    QString regenerateToken();

    bool isRunning() const { return m_isRunning; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    // The port listened on, 0 when stopped.
    int port() const { return m_server ? m_server->port() : 0; }

Q_SIGNALS:
    void isRunningChanged();
    void lastErrorChanged();

private:
    void setRunning(bool running);
    void setLastError(std::optional<QString> error);

    std::shared_ptr<LocalAPIRouter> m_router;
    std::chrono::milliseconds m_requestReadTimeout;
    std::unique_ptr<LocalAPIServer> m_server;
    bool m_isRunning = false;
    std::optional<QString> m_lastError;
};

}  // namespace tessvane
