#include "app/core/AppSettings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tessvane {

namespace {

const QString kEnabledKey = QStringLiteral("localAPIEnabled");
const QString kPortKey = QStringLiteral("localAPIPort");
const QString kTokenKey = QStringLiteral("localAPIToken");

// The settings file holds the API's bearer token, and whoever reads the
// token can drive the workspace and write files as the user: the file is
// for its owner only. It is made owner-only before the token goes in, since
// QSettings would create it with the umask's mode (usually readable by all);
// QSettings then keeps the mode, writing a new version into an owner-only
// temporary given the old file's mode before it replaces the file. A file
// left readable by an earlier version is narrowed.
void keepOwnerOnly(const QString& fileName) {
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    const QByteArray path = QFile::encodeName(fileName);
    const int made = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (made >= 0) {
        ::close(made);
        return;
    }
    struct stat status {};
    if (::stat(path.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::chmod(path.constData(), S_IRUSR | S_IWUSR);
    }
}

void storeToken(QSettings& settings, const QString& token) {
    keepOwnerOnly(settings.fileName());
    settings.setValue(kTokenKey, token);
    // Written now, not when the event loop gets to it: a script reads the
    // token from the file as soon as the API is up.
    settings.sync();
    keepOwnerOnly(settings.fileName());
}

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
        storeToken(*settings, token);
    } else {
        keepOwnerOnly(settings->fileName());
    }
    return token;
}

void setToken(const QString& token) {
    storeToken(*appSettings(), token);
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
