#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <string>
#include <string_view>

// The one place where the app's Qt types meet the lower layers' standard
// ones. Paths stay std::filesystem::path inside the model: a Linux file name
// need not be UTF-8, and a QString would not give it back byte for byte.
namespace tessvane {

QString toQString(std::string_view text);
std::string toStdString(const QString& text);

// The file URL of a path, for display and for clients that speak in URLs.
QUrl fileURL(const std::filesystem::path& path);
// The local path of a file URL, or an empty path for any other URL.
std::filesystem::path localPath(const QUrl& url);

// A path's last component as text, for messages and names shown to users.
QString fileDisplayName(const std::filesystem::path& path);

}  // namespace tessvane
