#pragma once

// moc 6.4 cannot parse the C++20 concepts these headers pull in, and needs
// nothing from them.
#ifndef Q_MOC_RUN
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#endif

namespace tessvane {

// Whether a newer Tessvane is published: an opt-in check of a small JSON
// manifest ({"version": "2.4.1", "url": "https://…"}) on the product's site,
// whose outcome the settings window shows. Main thread only.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    // The manifest the app reads; TESSVANE_UPDATE_MANIFEST_URL replaces it
    // (tests serve their own on 127.0.0.1).
    static constexpr const char* kManifestURL = "https://tessvane.org/version.json";
    static constexpr std::chrono::milliseconds kTimeout{15'000};

    class State {
    public:
        enum class Kind { updateAvailable, failed, idle, checking, upToDate };

        static State idle() { return State(Kind::idle); }
        static State checking() { return State(Kind::checking); }
        static State upToDate() { return State(Kind::upToDate); }
        static State failed(QString reason) { return State(Kind::failed, std::move(reason)); }
        static State updateAvailable(QString version, QUrl url) {
            return State(Kind::updateAvailable, std::move(version), std::move(url));
        }

        Kind kind() const { return m_kind; }
        // The newer version, or the failure's reason.
        const QString& text() const { return m_text; }
        const QUrl& url() const { return m_url; }

        friend bool operator==(const State&, const State&) = default;

    private:
        explicit State(Kind kind, QString text = {}, QUrl url = {})
            : m_kind(kind), m_text(std::move(text)), m_url(std::move(url)) {}

        Kind m_kind;
        QString m_text;
        QUrl m_url;
    };

    // The running version from the application object ("0" when it has
    // none); the manifest address from the environment or the constant.
    explicit UpdateChecker(QObject* parent = nullptr);
    UpdateChecker(QUrl manifestURL, QString runningVersion, std::chrono::milliseconds timeout,
                  QObject* parent = nullptr);

    const State& state() const { return m_state; }

    // Fetches the manifest once and ends in a new state; never throws.
    QCoro::Task<> checkNow();

    // Dotted versions compared by number ("1.10" is newer than "1.9"); pieces
    // that are not numbers are dropped, missing ones count as 0.
    static bool isNewer(const QString& candidate, const QString& current);

    // The settings key of the opt-in ("updateCheckEnabled", false when absent).
    static bool isEnabled();
    static void setEnabled(bool enabled);

Q_SIGNALS:
    void stateChanged();

private:
    void setState(State state);

    QUrl m_manifestURL;
    QString m_runningVersion;
    std::chrono::milliseconds m_timeout;
    QNetworkAccessManager m_network;
    State m_state = State::idle();
    quint64 m_generation = 0;
};

}  // namespace tessvane
