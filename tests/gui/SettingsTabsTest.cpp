#include "GuiTestSupport.h"

#include "app/HttpTestSupport.h"
#include "app/core/AppSettings.h"
#include "app/gui/LocalAPITab.h"
#include "common/Localization.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tessvane {
namespace {

class LocalAPITabTest : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Localization::setLanguage("fr");
        m_port = test::freePort();
        LocalAPISettings::setEnabled(true);
        LocalAPISettings::setPort(m_port);
        LocalAPISettings::setToken(QString::fromLatin1(kToken));
        m_model = std::make_unique<BatchViewModel>(options());
        m_controller = std::make_unique<LocalAPIController>(*m_model);
    }
    void TearDown() override {
        m_controller.reset();
        LocalAPISettings::setEnabled(false);
        appSettings()->remove(QStringLiteral("localAPIPort"));
        WindowTest::TearDown();
    }

    int status(const std::string& token) const {
        return test::parseReply(test::httpExchange(m_port, "GET /v1/status HTTP/1.1\r\nAuthorization: Bearer " + token +
                                                               "\r\n\r\n"))
            .status;
    }

    static constexpr const char* kToken = "ezbj_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    int m_port = 0;
    std::unique_ptr<LocalAPIController> m_controller;
};

TEST_F(LocalAPITabTest, ABadPortIsPutBackAndAGoodOneRestartsTheServerThere) {
    LocalAPITab tab(*m_controller);
    tab.show();
    ASSERT_TRUE(m_controller->isRunning());
    EXPECT_EQ(tab.statusLabel()->text(), QStringLiteral("En service"));
    EXPECT_EQ(tab.addressLabel()->text(), QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port));

    for (const char* typed : {"0", "70000", "abc", "", " 8080", "80.5"}) {
        tab.portField()->setText(QString::fromLatin1(typed));
        tab.applyPort();
        EXPECT_EQ(tab.portField()->text(), QString::number(m_port)) << typed;
        EXPECT_EQ(m_controller->port(), m_port) << typed;
    }
    const int other = test::freePort();
    tab.portField()->setText(QString::number(other));
    tab.applyPort();
    EXPECT_EQ(LocalAPISettings::port(), other);
    EXPECT_EQ(m_controller->port(), other);
    EXPECT_EQ(tab.addressLabel()->text(), QStringLiteral("http://127.0.0.1:%1/v1").arg(other));
    m_port = other;
    EXPECT_EQ(status(kToken), 200);

    tab.enableBox()->click();  // off
    EXPECT_FALSE(m_controller->isRunning());
    EXPECT_FALSE(LocalAPISettings::isEnabled());
    EXPECT_EQ(tab.statusLabel()->text(), QStringLiteral("Arrêtée"));
}

TEST_F(LocalAPITabTest, ARegeneratedTokenShutsTheOldOneOutAtOnce) {
    LocalAPITab tab(*m_controller);
    tab.show();
    EXPECT_EQ(tab.tokenLabel()->text(), QString::fromLatin1(kToken));
    EXPECT_EQ(status(kToken), 200);

    tab.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(kToken));
    EXPECT_EQ(tab.copyButton()->text(), QStringLiteral("Copié"));

    tab.regenerateButton()->click();
    const QString fresh = tab.tokenLabel()->text();
    EXPECT_NE(fresh, QString::fromLatin1(kToken));
    EXPECT_TRUE(fresh.startsWith(QStringLiteral("ezbj_")));
    EXPECT_EQ(fresh.size(), 48);
    EXPECT_EQ(status(kToken), 401);
    EXPECT_EQ(status(fresh.toStdString()), 200);
}

}  // namespace
}  // namespace tessvane
