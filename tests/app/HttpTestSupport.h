#pragma once

#include "app/AppTestSupport.h"
#include "app/core/LocalAPIController.h"

#include <map>
#include <memory>
#include <string>

namespace tessvane::test {

struct HttpReply {
    int status = 0;  // 0 when nothing came back
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::string raw;
    Json json() const;
};

HttpReply parseReply(const std::string& raw);

// Connects to host:port with a plain socket, writes the bytes and reads until
// the server closes (or `limit` passes), keeping the main thread's event loop
// running meanwhile (the server's answers are made there).
std::string httpExchange(int port, const std::string& bytes, const char* host = "127.0.0.1",
                     std::chrono::milliseconds limit = std::chrono::seconds(30));
// A socket connected to host:port, or -1.
int connectTo(const char* host, int port);
// A free port on 127.0.0.1 at the time of the call.
int freePort();

// A workspace with the local API on, on a free port, with a known token.
class LocalAPITest : public WorkspaceTest {
protected:
    static constexpr const char* kToken = "ezbj_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

    void SetUp() override;
    void TearDown() override;
    // Makes the workspace and the controller; the read timeout is the
    // production one unless a test needs a short one.
    void startAPI(std::chrono::milliseconds readTimeout = LocalAPIController::kRequestReadTimeout);

    HttpReply api(const std::string& method, const std::string& path, const std::string& body = {},
                  const std::string& token = kToken);

    int m_port = 0;
    std::unique_ptr<BatchViewModel> m_model;
    std::unique_ptr<LocalAPIController> m_controller;
};

}  // namespace tessvane::test
