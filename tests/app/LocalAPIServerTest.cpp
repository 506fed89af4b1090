/*
 * Checks the local API server at the connection level by writing raw bytes to its socket through
 * httpExchange and parsing what comes back. The server answers once per connection and then
 * closes. It refuses an oversized body on the header alone, times out a client that stops sending,
 * and keeps serving while a thousand connections sit idle. Other tests cover the loopback-only
 * binding, a port already in use, a token that changes at once, how the token and port are kept in
 * the settings file, the router's bearer check, and which typed port values the controller takes.
 */
#include "app/HttpTestSupport.h"
#include "app/core/AppSettings.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessvane {
namespace {

using test::httpExchange;
using test::parseReply;

class LocalAPIServerTest : public test::LocalAPITest {};

TEST_F(LocalAPIServerTest, EveryAnswerClosesTheConnectionAndAPipelinedRequestIsNeverRead) {
    startAPI();
    const std::string one = std::string("GET /v1/status HTTP/1.1\r\nAuthorization: Bearer ") + kToken + "\r\n\r\n";
    // Two requests in one write: only the first may be answered before the connection closes.
    const std::string raw = httpExchange(m_port, one + one);
    // The search starts at offset 1, so the first reply's own status line does not count as a
    // second answer.
    EXPECT_EQ(raw.find("HTTP/1.1", 1), std::string::npos) << "a second answer came";
    const test::HttpReply reply = parseReply(raw);
    EXPECT_EQ(reply.status, 200);
    // Exactly three headers, with the length matching the body and the connection marked close.
    EXPECT_EQ(reply.headers, (std::map<std::string, std::string>{{"content-type", "application/json; charset=utf-8"},
                                                                   {"content-length", std::to_string(reply.body.size())},
                                                                   {"connection", "close"}}));
    EXPECT_EQ(parseReply(httpExchange(m_port, "GET\r\n\r\n")).body, R"({"error":"Malformed request"})");
}

TEST_F(LocalAPIServerTest, AnOversizedBodyIsRefusedBeforeItIsSentAndASilentClientTimesOut) {
    // A 1,500 ms receive timeout keeps the silent-client case short; the message below shows it as
    // 1s.
    startAPI(std::chrono::milliseconds(1500));
    // Nothing of the announced body is sent: the answer cannot wait for it.
    const test::HttpReply tooLarge =
        parseReply(httpExchange(m_port, "POST /v1/import HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n"));
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(tooLarge.body, R"({"error":"Request body exceeds 8388608 bytes"})");

    const test::HttpReply silent =
        parseReply(httpExchange(m_port, "POST /v1/import HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    EXPECT_EQ(silent.status, 408);
    EXPECT_EQ(silent.body, R"({"error":"Request not received within 1s"})");
}

TEST_F(LocalAPIServerTest, ThousandIdleConnectionsDoNotKeepOthersWaiting) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The 1,000 client sockets and the 1,000 server-side sockets share this process, so about
    // 2,200 descriptors are needed; the test skips when the hard limit is lower.
    if (limit.rlim_max < 2200) GTEST_SKIP() << "the descriptor limit is too low to hold 1000 connections";
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2200);
    setrlimit(RLIMIT_NOFILE, &limit);
    startAPI();
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        const int fd = test::connectTo("127.0.0.1", m_port);
        ASSERT_GE(fd, 0);
        // Half a request line, then nothing.
        ::send(fd, "GET /v1/sta", 11, MSG_NOSIGNAL);
        idle.push_back(fd);
    }
    test::spinFor(std::chrono::milliseconds(100));
    // After a short pause to accept them all, a fresh request must still be answered while the
    // idle ones stay open.
    EXPECT_EQ(api("GET", "/v1/status").status, 200);
    for (const int fd : idle) ::close(fd);
}

TEST_F(LocalAPIServerTest, OnlyTheLoopbackAddressAnswers) {
    startAPI();
    int others = 0;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        // Only non-loopback IPv4 addresses are tried; connecting to any of them on the API port
        // must fail.
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback()) continue;
        ++others;
        EXPECT_LT(test::connectTo(address.toString().toStdString().c_str(), m_port), 0) << address.toString().toStdString();
    }
    if (others == 0) GTEST_SKIP() << "this machine has no address besides the loopback";
}

TEST_F(LocalAPIServerTest, APortInUseIsReportedAndANewTokenTakesEffectAtOnce) {
    startAPI();
    // Another listener on the same port.
    BatchViewModel other(options());
    LocalAPIController second(other);
    EXPECT_FALSE(second.isRunning());
    // It does not start, and its error names the port in use.
    EXPECT_EQ(second.lastError(), QStringLiteral("Le port %1 est déjà utilisé.").arg(m_port));

    EXPECT_EQ(api("GET", "/v1/status").status, 200);
    // Replacing the token applies at once: the fixture's old token is refused on the next request.
    LocalAPISettings::setToken(LocalAPISettings::generateToken());
    const test::HttpReply refused = api("GET", "/v1/status");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, R"({"error":"Missing or invalid Authorization token"})");
    // The new token, passed explicitly, is accepted.
    EXPECT_EQ(api("GET", "/v1/status", {}, LocalAPISettings::token().toStdString()).status, 200);

    m_controller->stop();
    EXPECT_FALSE(m_controller->isRunning());
    // After stop, httpExchange cannot connect and returns its "connection refused" marker.
    EXPECT_EQ(httpExchange(m_port, "GET /v1/status HTTP/1.1\r\n\r\n"), "connection refused");
}

TEST(LocalAPISettings, TokensHaveTheDocumentedFormAndOneIsMadeWhenMissing) {
    test::application();
    const QString token = LocalAPISettings::generateToken();
    // 48 characters: a five-character prefix, then only letters, digits, '-' and '_'.
    EXPECT_EQ(token.size(), 48);
    EXPECT_TRUE(token.startsWith(QStringLiteral("ezbj_")));
    for (const QChar c : token.mid(5)) {
        EXPECT_TRUE(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')) << static_cast<int>(c.unicode());
    }
    EXPECT_NE(LocalAPISettings::generateToken(), token);

    // Made in a settings file that does not exist yet: the file is created
    // for its owner alone, whatever the umask lets others do.
    const QString file = appSettings()->fileName();
    appSettings()->clear();
    std::filesystem::remove(file.toStdString());
    // A umask of 0 would leave a new file open to everyone, so the owner-only check below proves
    // the file's mode is set on purpose.
    const mode_t umaskBefore = ::umask(0);
    const QString made = LocalAPISettings::token();
    ::umask(umaskBefore);
    EXPECT_EQ(made.size(), 48);
    // Once made, the token is stored and returned again unchanged.
    EXPECT_EQ(LocalAPISettings::token(), made);
    EXPECT_EQ(std::filesystem::status(file.toStdString()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(test::readFile(file.toStdString()).find("localAPIToken=" + made.toStdString()), std::string::npos);
    // With the port key removed, the default 51823 applies.
    appSettings()->remove(QStringLiteral("localAPIPort"));
    EXPECT_EQ(LocalAPISettings::port(), 51823);
}

// The scheme matches in any case, but exactly one space, the exact token and a single value are
// required. The reader joins repeated Authorization lines with ", ", so two headers, even with the
// same token, fail like the combined value here.
TEST(LocalAPIRouterAuthorization, OnlyTheExactBearerHeaderPasses) {
    const std::string token = "ezbj_secret";
    const auto with = [](std::string value) {
        LocalAPIRequest request;
        request.headers["authorization"] = std::move(value);
        return request;
    };
    for (const std::string good : {"Bearer ezbj_secret", "bearer ezbj_secret", "BEARER ezbj_secret"}) {
        EXPECT_TRUE(LocalAPIRouter::authorize(with(good), token)) << good;
    }
    for (const std::string bad :
         {"Bearer  ezbj_secret", "Bearer ezbj_secreT", "Bearer ezbj_secre", "Bearer ezbj_secrets", "Xearer ezbj_secret",
          "Bearer\tezbj_secret", "Bearer ezbj_secret, Bearer ezbj_secret", ""}) {
        EXPECT_FALSE(LocalAPIRouter::authorize(with(bad), token)) << bad;
    }
    // A request with no Authorization header fails too.
    EXPECT_FALSE(LocalAPIRouter::authorize(LocalAPIRequest{}, token));
}

// What a client sends, byte for byte, against what the server answers.
// The settings window's port field, as the controller takes it: a whole
// number from 1 to 65535 moves the server there; anything else changes nothing.
TEST_F(LocalAPIServerTest, APortTypedByTheUserMovesTheServerOnlyWhenItIsOne) {
    startAPI();
    // An empty string, a number out of 1 to 65535, a fraction, trailing letters, a leading space
    // or a minus sign are each refused, and both the stored port and the controller's port stay
    // unchanged.
    for (const char* typed : {"", "0", "65536", "80.5", "12ab", " 80", "-1", "99999999999"}) {
        EXPECT_FALSE(m_controller->setPort(QString::fromLatin1(typed))) << typed;
        EXPECT_EQ(LocalAPISettings::port(), m_port) << typed;
        EXPECT_EQ(m_controller->port(), m_port) << typed;
    }
    const int other = test::freePort();
    // A leading '+' is accepted, and the server moves to the new port.
    ASSERT_TRUE(m_controller->setPort(QStringLiteral("+") + QString::number(other)));
    EXPECT_EQ(LocalAPISettings::port(), other);
    EXPECT_EQ(m_controller->port(), other);
    // Status 0 means no reply at all: nothing listens on the old port.
    EXPECT_EQ(api("GET", "/v1/status").status, 0) << "the old port no longer answers";
    // The fixture's api helper connects to m_port, so it must follow the move.
    m_port = other;
    EXPECT_EQ(api("GET", "/v1/status").status, 200);

    // Disabling stops the server and is saved in the settings.
    m_controller->setEnabled(false);
    EXPECT_FALSE(m_controller->isRunning());
    EXPECT_FALSE(LocalAPISettings::isEnabled());
}

TEST_F(LocalAPIServerTest, LengthsAndTokensAsSentOnTheWire) {
    startAPI();
    // A header line with the fixture's token, and another carrying a wrong one.
    const std::string good = std::string("Authorization: Bearer ") + kToken + "\r\n";
    const std::string wrong = "Authorization: Bearer ezbj_wrong\r\n";
    const std::string settings = "POST /v1/settings HTTP/1.1\r\n" + good;
    const std::string status = "GET /v1/status HTTP/1.1\r\n";
    const struct {
        const char* name;
        std::string request;
        int status;
        std::string body;  // empty: only the status is checked
    } cases[] = {
        {"a length of twenty digits is too large, not zero",
         settings + "Content-Length: 99999999999999999999\r\n\r\n{}", 413,
         R"({"error":"Request body exceeds 8388608 bytes"})"},
        {"two lengths that differ", settings + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{} ", 400,
         R"({"error":"Malformed request"})"},
        {"the same length twice", settings + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 200, ""},
        {"a wrong token, then the right one", status + wrong + good + "\r\n", 401,
         R"({"error":"Missing or invalid Authorization token"})"},
        {"the right token, then a wrong one", status + good + wrong + "\r\n", 401, ""},
        {"the right token twice", status + good + good + "\r\n", 401, ""},
        {"the scheme in lower case", status + "authorization: bearer " + kToken + "\r\n\r\n", 200, ""},
        {"the scheme in capitals", status + "Authorization: BEARER " + kToken + "\r\n\r\n", 200, ""},
    };
    // Twenty digits read as too large, not as zero; differing lengths are malformed while the same
    // length twice is accepted. Any two Authorization lines are refused, because they are joined
    // into one value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::HttpReply reply = parseReply(httpExchange(m_port, c.request));
        EXPECT_EQ(reply.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body);
        }
    }
}

}  // namespace
}  // namespace tessvane
