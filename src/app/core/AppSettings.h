#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace tessvane {

// The desktop app's per-user settings: organisation and application
// "Tessvane" in INI form, so $XDG_CONFIG_HOME/Tessvane/Tessvane.conf
// (~/.config/Tessvane/Tessvane.conf), keys under [General]. Instances made
// here share one cache within the process.
std::unique_ptr<QSettings> appSettings();

namespace LocalAPISettings {

inline constexpr int kDefaultPort = 51823;

// "localAPIEnabled", false when absent.
bool isEnabled();
void setEnabled(bool enabled);
// "localAPIPort"; 51823 when absent or 0.
int port();
void setPort(int port);
// "localAPIToken": the stored token, or a new one stored now when there is
// none. Read for every request, so a new token takes effect at once. The
// settings file that holds it is kept readable by its owner alone.
QString token();
void setToken(const QString& token);
// "ezbj_" and 32 bytes from the kernel's secure random source in unpadded
// URL-safe Base64: 48 characters.
QString generateToken();

}  // namespace LocalAPISettings
}  // namespace tessvane
