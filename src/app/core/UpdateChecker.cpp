/*
 * Checks for a newer release by fetching a small JSON manifest, decoding its version and download
 * address, and comparing that version with the running one. checkNow drives the check: it enters
 * the checking state, awaits the reply, then ends in failed, updateAvailable or upToDate. Every
 * change goes through setState, which emits stateChanged only when the state really differs. A
 * generation counter lets only the latest of overlapping checks set the final state, and the
 * opt-in flag lives in the app settings.
 */
#include "app/core/UpdateChecker.h"

#include "app/core/AppSettings.h"
#include "app/core/MainThread.h"
#include "app/core/QtBridge.h"
#include "common/Localization.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace tessvane {

namespace {

const QString kEnabledKey = QStringLiteral("updateCheckEnabled");

QString localized(std::string_view key) {
    return toQString(Localization::string(key));
}

// Splits on dots and keeps only the pieces that parse as integers. For example, "2.4.1-beta" gives
// [2, 4], because "1-beta" is not a number.
std::vector<long long> versionComponents(const QString& version) {
    std::vector<long long> components;
    for (const QString& piece : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool isNumber = false;
        const long long value = piece.toLongLong(&isNumber);
        if (isNumber) components.push_back(value);
    }
    return components;
}

QUrl configuredManifestURL() {
    // An unset or empty variable falls back to the built-in address.
    const QByteArray overridden = qgetenv("TESSVANE_UPDATE_MANIFEST_URL");
    return QUrl(overridden.isEmpty() ? QString::fromLatin1(UpdateChecker::kManifestURL) : QString::fromUtf8(overridden));
}

QString runningVersion() {
    const QString version = QCoreApplication::applicationVersion();
    // An app without a version compares as "0", so any manifest version with a nonzero piece
    // counts as newer.
    return version.isEmpty() ? QStringLiteral("0") : version;
}

// The manifest's two values, or nothing when the body is not the object it
// should be (not JSON, not an object, a value missing or of another type).
// Keys beyond the two are tolerated, so that a later manifest can say more
// without cutting off the versions already installed.
struct Manifest {
    QString version;
    QString url;
};

std::optional<Manifest> decodeManifest(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("version"));
    const QJsonValue url = object.value(QStringLiteral("url"));
    if (!version.isString() || !url.isString()) return std::nullopt;
    return Manifest{version.toString(), url.toString()};
}

}  // namespace

UpdateChecker::UpdateChecker(QObject* parent)
    : UpdateChecker(configuredManifestURL(), runningVersion(), kTimeout, parent) {}

UpdateChecker::UpdateChecker(QUrl manifestURL, QString runningVersion, std::chrono::milliseconds timeout,
                             QObject* parent)
    : QObject(parent), m_manifestURL(std::move(manifestURL)), m_runningVersion(std::move(runningVersion)),
      m_timeout(timeout) {
    // Nothing is kept between checks: a check always asks the server.
    m_network.setCache(nullptr);
}

bool UpdateChecker::isEnabled() {
    return appSettings()->value(kEnabledKey, false).toBool();
}

void UpdateChecker::setEnabled(bool enabled) {
    const std::unique_ptr<QSettings> settings = appSettings();
    settings->setValue(kEnabledKey, enabled);
    settings->sync();
}

void UpdateChecker::setState(State state) {
    // A state equal in kind, text and url emits nothing, so a repeated failure with the same
    // reason does not notify again.
    if (state == m_state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

bool UpdateChecker::isNewer(const QString& candidate, const QString& current) {
    const std::vector<long long> a = versionComponents(candidate);
    const std::vector<long long> b = versionComponents(current);
    // Walks to the longer length and pads the shorter list with 0. "1.10" against "1.9" differs at
    // index 1, where 10 > 9 gives true. "2.0" against "2" matches throughout and gives false.
    for (std::size_t index = 0; index < std::max(a.size(), b.size()); ++index) {
        const long long left = index < a.size() ? a[index] : 0;
        const long long right = index < b.size() ? b[index] : 0;
        if (left != right) return left > right;
    }
    return false;
}

QCoro::Task<> UpdateChecker::checkNow() {
    // Only the latest check sets the final state.
    const quint64 generation = ++m_generation;
    setState(State::checking());
    QNetworkRequest request(m_manifestURL);
    // The network is asked even if some cache answered. The transfer timeout aborts a stalled
    // transfer, which then finishes with an error and ends in the unreachable failure.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    QNetworkReply* reply = m_network.get(request);

    // The reply's finished signal resumes the coroutine through the box. The lambda holds the box
    // shared, which keeps it alive until then.
    auto box = std::make_shared<ContinuationBox<bool>>();
    QObject::connect(reply, &QNetworkReply::finished, reply, [box] { box->resume(true); });
    // The checker may be destroyed while the request is in flight. The guard is checked after the
    // await, before any member is touched.
    QPointer<UpdateChecker> self(this);
    co_await *box;
    reply->deleteLater();
    // A later checkNow raised the generation, so this older reply leaves the state to it. For
    // example, if checks 1 and 2 overlap and reply 1 arrives last, it returns here because 1
    // differs from 2.
    if (!self || generation != m_generation) co_return;

    if (reply->error() != QNetworkReply::NoError) {
        setState(State::failed(localized("settings.updates.unreachable")));
        co_return;
    }
    const std::optional<Manifest> manifest = decodeManifest(reply->readAll());
    if (!manifest) {
        setState(State::failed(localized("settings.updates.invalidRemoteFile")));
        co_return;
    }
    // Only an HTTPS page is ever offered for download.
    const QUrl download(manifest->url);
    // An unparsable address, or one with any scheme other than https, is reported like a malformed
    // manifest.
    if (!download.isValid() || download.scheme().toLower() != QStringLiteral("https")) {
        setState(State::failed(localized("settings.updates.invalidRemoteFile")));
        co_return;
    }
    // A version equal to or older than the running one counts as up to date.
    if (isNewer(manifest->version, m_runningVersion)) {
        setState(State::updateAvailable(manifest->version, download));
    } else {
        setState(State::upToDate());
    }
}

}  // namespace tessvane
