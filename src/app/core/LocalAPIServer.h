#pragma once

#include "app/core/LocalAPIMessage.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessvane {

class LocalAPIListener;

// A small HTTP/1.1 server on 127.0.0.1 only, one request per connection.
// It reads and checks one request, hands it to the router, writes the
// router's answer with "Connection: close" and closes. Listening and every
// connection live on the server's own thread (the ".localapi" queue); the
// router is called there and may answer from any thread.
class LocalAPIServer {
public:
    // Answers one request by calling reply exactly once, from any thread.
    using Reply = std::function<void(LocalAPIResponse)>;
    using Router = std::function<void(LocalAPIRequest, Reply)>;

    // Connections served at once. One more evicts the oldest connection
    // still sending its request, so idle clients cannot lock others out.
    static constexpr int kMaxConnections = 4096;

    LocalAPIServer(std::chrono::milliseconds requestReadTimeout, Router router);
    ~LocalAPIServer();
    LocalAPIServer(const LocalAPIServer&) = delete;
    LocalAPIServer& operator=(const LocalAPIServer&) = delete;

    // Listens on 127.0.0.1:port (clamped to 0...65535; 0 takes a free port).
    // Replaces an earlier listener. Returns the reason when the port cannot
    // be had, in the user's language.
    std::optional<QString> start(int port);
    // Stops accepting; connections being served finish on their own.
    void stop();
    bool isListening() const;
    // The port listened on, 0 when not listening.
    int port() const;

private:
    QThread m_thread;
    LocalAPIListener* m_listener = nullptr;  // lives on m_thread
};

}  // namespace tessvane
