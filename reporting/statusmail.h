#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>

#include <array>
#include <cmath>
#include <limits>

// The status mail's text, account, receivers and attachments, built from a snapshot of the
// station's state. The main window fills the snapshot; everything here is plain QtCore.
namespace statusmail {

struct StationState
{
    QDateTime now;
    QString stationId;
    bool monitoringRunning = false;
    // Monitoring times: 0 absolute, 1 relative to sunrise and sunset.
    int timesMode = 0;
    bool period1On = false, period2On = false;
    QTime start0, stop0, start1, stop1;
    int sunsetDelay = 0, sunriseDelay = 0;
    QString reflevelLastValue, reflevelLastDate;
    std::array<double, 4> expectedLevels{};
    QString filesSinceStart, filesLast24h, filesLastDate;
    double freeC = 0, freeD = 0;
    double temperature = std::numeric_limits<double>::infinity();
    double precipitation = std::numeric_limits<double>::infinity();
    bool internetOnline = false;
    QString cellularStatus; // "Connected" while the mobile data connection is up
    QString cellularDataClass;
    QString simLabel; // text of the welcome page's SIM label
    int signalStrength = 0;
    int wifiState = 0; // 4 started, 5 stopped, 6 error, others: no hotspot
    float batteryVoltage = std::numeric_limits<float>::quiet_NaN();
    float solarYield = std::numeric_limits<float>::quiet_NaN();
    QString macAddress;
    // The screenshot box is ticked, but no picture could be saved for this mail.
    bool screenshotMissing = false;
};

QString monitoringStatus(const StationState &s);
// Channels joined by separator: " / " in the mail, "/" in the status SMS.
QString referenceLevels(const QString &value, const std::array<double, 4> &expected,
                        const QString &separator = QStringLiteral(" / "));
// "dd.MM.yyyy hh:mm:ss\t" for a valid "yyyy-MM-dd hh:mm:ss", else "N/A\t".
QString dateText(const QString &text);
QString onlineStatus(bool online, const QString &cellularStatus, const QString &dataClass);
QString signalStrengthText(const QString &simLabel, int strength);
QString hotspotStatus(int wifiState);
QString mailText(const StationState &s, const QString &zusatz, const QString &credit);
// A failed mail as told to a person: the e-mail worker's text without its head ("E-Mail could not
// be send - "), then the reason, quoted: Failed to send mail - "550 5.1.1 No such user".
QString failureText(const QString &message, const QString &reason);

// The modem can be used: the SIM label shows none of the six failure texts.
bool modemUsable(const QString &simLabel);

struct Account
{
    QString server, user, password, sender;
    int connectionType = 0;
    int port = 25;
};
// With the default server: its four values and connection type 0; else the tab's. The port is the tab's.
Account chooseAccount(bool useDefault, const Account &defaultAccount, const Account &own, int port);

// The receivers, split at ";" with empty parts kept.
QStringList receivers(const QString &adress);

enum class AddressCheck
{
    Ok,
    Empty,
    Invalid
};
// The one check of a receiver address, for every path that sends the status mail (mail tab,
// schedule, SMS and MQTT commands, the e-mail worker): empty when usable, else why not (the
// address quoted, then the reason). Blanks around it are allowed; a comma, an inner blank, a
// control character, "<", ">" or a double quote is not, and "@" and "." must be there.
QString receiverProblem(const QString &address);
// Empty text, or a part that fails receiverProblem (why: its reason); cleaned is the text without
// one trailing ";".
AddressCheck checkAddress(const QString &text, QString *cleaned, QString *why = nullptr);
// The warning of the mail tab's paths, with the reason of an invalid address when given.
QString addressWarning(AddressCheck check, const QString &why = QString());

struct AttachmentChoice
{
    bool filesLog = false, referenceLog = false, rectimeLog = false, conditionLog = false, remoteLog = false,
         screenshot = false;
};
// Channels whose recorder log is attached, by device set value.
int channelsOfDeviceSet(int usgState);
// Full paths, in order, of the ticked files that exist now.
QStringList attachments(const AttachmentChoice &choice, const QString &baseDirectory,
                        const std::array<QString, 4> &channelFolders, int usgState,
                        const QString &screenshotPath);

// The mail time, one minute later when it equals the status SMS time.
QTime effectiveMailTime(const QTime &mail, const QTime &sms);

// The credit text of a credit query's reply: empty for a failure ("USSD-Error..."), otherwise
// the network's reply unchanged.
QString creditFromReply(const QString &reply);

} // namespace statusmail
