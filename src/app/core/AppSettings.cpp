#include "app/core/AppSettings.h"

#include <QByteArray>

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace tessvane {

namespace {

const QString kEnabledKey = QStringLiteral("localAPIEnabled");
const QString kPortKey = QStringLiteral("localAPIPort");
const QString kTokenKey = QStringLiteral("localAPIToken");

}  // namespace

std::unique_ptr<QSettings> appSettings() {
    // The native format on Linux is INI text in a ".conf" file; IniFormat
    // would name it ".ini".
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tessvane"),
                                       QStringLiteral("Tessvane"));
}

namespace LocalAPISettings {

bool isEnabled() {
    return appSettings()->value(kEnabledKey, false).toBool();
}

void setEnabled(bool enabled) {
    appSettings()->setValue(kEnabledKey, enabled);
}

int port() {
    const int stored = appSettings()->value(kPortKey, 0).toInt();
    return stored == 0 ? kDefaultPort : stored;
}

void setPort(int port) {
    appSettings()->setValue(kPortKey, port);
}

QString token() {
    auto settings = appSettings();
    QString token = settings->value(kTokenKey).toString();
    if (token.isEmpty()) {
        token = generateToken();
        settings->setValue(kTokenKey, token);
    }
    return token;
}

void setToken(const QString& token) {
    appSettings()->setValue(kTokenKey, token);
}

QString generateToken() {
    QByteArray bytes(32, '\0');
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, static_cast<std::size_t>(bytes.size() - filled), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without a secure source there is no token worth handing out;
            // a guessable one would open the workspace to any local program.
            std::abort();
        }
        filled += got;
    }
    return QStringLiteral("ezbj_") +
           QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace LocalAPISettings
}  // namespace tessvane
