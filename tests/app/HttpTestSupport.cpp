/*
 * Test helpers that talk HTTP to the local API over plain loopback sockets. httpExchange runs the
 * blocking connect, send and receive on a worker thread while the caller keeps spinning, so
 * replies made on the caller's event loop can go out. parseReply then splits the raw bytes into
 * status, lower-cased headers and body. LocalAPITest builds a workspace model and a controller on
 * a port from freePort, and api composes requests carrying the test token.
 */
#include "app/HttpTestSupport.h"

#include "app/core/AppSettings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace tessvane::test {

Json HttpReply::json() const {
    return parseJson(body).value_or(Json());
}

// Example: "HTTP/1.1 200 OK\r\nContent-Type: x\r\n\r\n{}" gives status 200 from characters 9 to
// 11, header "content-type" = "x" and body "{}". Text without the "HTTP/1.1 " prefix or the blank
// line keeps status 0 and only raw.
HttpReply parseReply(const std::string& raw) {
    HttpReply reply;
    reply.raw = raw;
    const std::size_t end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    // The first header starts just after the status line's CRLF.
    std::size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        const std::size_t next = raw.find("\r\n", line);
        const std::string field = raw.substr(line, next - line);
        const std::size_t colon = field.find(':');
        std::string name = field.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The value skips exactly two characters after the colon, the colon and one space. A
        // repeated name keeps its last value.
        reply.headers[name] = field.substr(colon + 2);
        line = next + 2;
    }
    reply.body = raw.substr(end + 4);
    return reply;
}

int connectTo(const char* host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host, &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string httpExchange(int port, const std::string& bytes, const char* host, std::chrono::milliseconds limit) {
    // The worker thread lets the blocking socket calls run while the calling thread keeps spinning
    // its event loop.
    auto done = std::async(std::launch::async, [=] {
        const int fd = connectTo(host, port);
        if (fd < 0) return std::string("connection refused");
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL makes a peer that has already closed give an error here instead of a
            // SIGPIPE that would end the test process.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{fd, POLLIN, 0};
            // The 50 ms poll rechecks the deadline even when nothing arrives. recv returning 0
            // then means the server closed.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return received;
    });
    // The extra five seconds cover connecting and sending, which happen before the receive
    // deadline is set.
    spinUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              limit + std::chrono::seconds(5));
    return done.get();
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // Binding the zeroed port lets the kernel pick one. It is free again after close, so another
    // process may take it first.
    return ntohs(address.sin_port);
}

void LocalAPITest::SetUp() {
    WorkspaceTest::SetUp();
    appSettings()->clear();
    LocalAPISettings::setToken(QString::fromLatin1(kToken));
    LocalAPISettings::setEnabled(true);
}

void LocalAPITest::TearDown() {
    // The controller was built on *m_model, so it goes first.
    m_controller.reset();
    if (m_model) {
        ASSERT_TRUE(settle(*m_model));
    }
    m_model.reset();
    appSettings()->clear();
    WorkspaceTest::TearDown();
}

void LocalAPITest::startAPI(std::chrono::milliseconds readTimeout) {
    // A port taken in between by another test process would show as a
    // failure to start; a few tries make that vanishingly rare.
    m_model = std::make_unique<BatchViewModel>(options());
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        LocalAPISettings::setPort(m_port);
        m_controller = std::make_unique<LocalAPIController>(*m_model, nullptr, readTimeout);
        if (m_controller->isRunning()) return;
    }
    // The error text is the one from the fifth and last attempt.
    FAIL() << "the local API did not start: " << m_controller->lastErrorText().toStdString();
}

HttpReply LocalAPITest::api(const std::string& method, const std::string& path, const std::string& body,
                            const std::string& token) {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
    // With an empty body no content headers are sent.
    if (!body.empty()) request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    return parseReply(test::httpExchange(m_port, request));
}

}  // namespace tessvane::test
