/*
 * Tests UpdateChecker against a local manifest server, first for version comparison by number and
 * then for how each manifest body, or a server that never answers, ends a check. The check helper
 * starts a server that serves the given body, or nothing when the body is std::nullopt. It runs
 * one check, asserts the state is checking before awaiting the task, and returns the final state.
 * Messages are compared as French text, so each test that reads them sets the language after
 * creating the application.
 */
#include "app/AppTestSupport.h"
#include "app/core/UpdateChecker.h"
#include "common/Localization.h"


namespace tessvane {
namespace {

using namespace std::chrono_literals;
using Kind = UpdateChecker::State::Kind;

UpdateChecker::State check(const QString& running, std::optional<QByteArray> body,
                           std::chrono::milliseconds timeout = 10s) {
    test::ManifestServer server(std::move(body));
    UpdateChecker checker(server.url(), running, timeout);
    // The state must already be checking when checkNow returns, before the task is awaited.
    auto checking = checker.checkNow();
    EXPECT_EQ(checker.state().kind(), Kind::checking);
    test::await(std::move(checking));
    return checker.state();
}

TEST(UpdateChecker, VersionsCompareByNumber) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // "1.10" beats "1.9" because parts compare as numbers. "1.2" and "1.2.0" are equal, so neither
    // is newer. A "-beta" suffix does not lift 2.0.0-beta over 2.0, yet it still beats 1.9.9.
    // "1.x.3" still counts as newer than "1.2". An empty candidate is not newer even than "0".
    const Case cases[] = {
        {"1.10", "1.9", true}, {"1.9", "1.10", false}, {"1.2", "1.2.0", false}, {"1.2.1", "1.2", true},
        {"2.0.0-beta", "2.0", false}, {"2.0.0-beta", "1.9.9", true}, {"1.x.3", "1.2", true}, {"0.1", "0", true},
        {"", "0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateChecker::isNewer(QString::fromLatin1(c.candidate), QString::fromLatin1(c.current)), c.newer)
            << c.candidate << " vs " << c.current;
    }
}

TEST(UpdateChecker, TheManifestDecidesBetweenUpdateUpToDateAndFailure) {
    test::application();
    Localization::setLanguage("fr");
    const QString invalid = QStringLiteral("Le fichier de version reçu n'est pas valide.");

    const auto newer = check(QStringLiteral("1.9"), R"({"version":"1.10","url":"https://tessvane.org/download"})");
    EXPECT_EQ(newer, UpdateChecker::State::updateAvailable(QStringLiteral("1.10"),
                                                          QUrl(QStringLiteral("https://tessvane.org/download"))));
    EXPECT_EQ(check(QStringLiteral("1.10"), R"({"version":"1.9","url":"https://tessvane.org/d"})").kind(),
              Kind::upToDate);
    EXPECT_EQ(check(QStringLiteral("2.4.1"), R"({"version":"2.4.1","url":"https://tessvane.org/d"})").kind(),
              Kind::upToDate);
    EXPECT_EQ(check(QStringLiteral("2.0"), R"({"version":"2.0.0-beta","url":"https://tessvane.org/d"})").kind(),
              Kind::upToDate);
    // A download page that is not HTTPS is never offered, however new.
    EXPECT_EQ(check(QStringLiteral("1.0"), R"({"version":"9.0","url":"http://tessvane.org/d"})"),
              UpdateChecker::State::failed(invalid));
    // Each of these bodies fails with the same message: truncated JSON, an array instead of an
    // object, a numeric version and a missing url.
    for (const char* body : {"{", "[]", R"({"version":2,"url":"https://x/y"})", R"({"version":"2.0"})"}) {
        EXPECT_EQ(check(QStringLiteral("1.0"), QByteArray(body)), UpdateChecker::State::failed(invalid)) << body;
    }
}

TEST(UpdateChecker, AServerThatDoesNotAnswerEndsInAFailureAtTheTimeOut) {
    test::application();
    Localization::setLanguage("fr");
    // With no body the server never answers, so only the 300 ms time-out ends the check.
    EXPECT_EQ(check(QStringLiteral("1.0"), std::nullopt, 300ms),
              UpdateChecker::State::failed(QStringLiteral("Le serveur des mises à jour n'a pas pu être joint.")));
}

}  // namespace
}  // namespace tessvane
