/*
 * Converts between the app's Qt strings and URLs and the lower layers' standard strings and paths,
 * passing file names through Qt's local 8-bit file-name encoding instead of treating them as
 * UTF-8.
 */
#include "app/core/QtBridge.h"

#include <QFile>

namespace tessvane {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStdString(const QString& text) {
    return text.toStdString();
}

QUrl fileURL(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.native())));
}

std::filesystem::path localPath(const QUrl& url) {
    // Any URL that is not a local file, such as an https address, gives an empty path.
    if (!url.isLocalFile()) return {};
    return std::filesystem::path(QFile::encodeName(url.toLocalFile()).toStdString());
}

QString fileDisplayName(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.filename().native()));
}

}  // namespace tessvane
