#pragma once

#include <QString>
#include <QStringList>

// Entries of the credential store, all under the service "Vespera".
namespace credentialkeys {

inline const QString service = QStringLiteral("Vespera");

inline const QString hotspotPassword = QStringLiteral("wifiHotspot/password");
inline const QString smtpPassword = QStringLiteral("mail/smtpPassword");
// The default mail account's password; set by the installation, never edited in a tab.
inline const QString defaultSmtpPassword = QStringLiteral("mail/defaultSmtpPassword");
inline const QString roostPassword = QStringLiteral("roost/password");
inline const QString mqttPassword = QStringLiteral("mqtt/password");

// The portal database accounts; read by the portal worker, never edited in a tab.
inline const QString roostPrimaryDbPassword = QStringLiteral("roost/primaryDbPassword");
inline const QString roostFallbackDbPassword = QStringLiteral("roost/fallbackDbPassword");

inline bool isRoostDbPassword(const QString &key)
{
    return key == roostPrimaryDbPassword || key == roostFallbackDbPassword;
}

// The passwords the tabs edit; the main window stores only these.
inline bool isTabPassword(const QString &key)
{
    return key == hotspotPassword || key == smtpPassword || key == roostPassword || key == mqttPassword;
}

} // namespace credentialkeys
