/*
 * Turns a snapshot of the station's state into the text of the status mail, and works out the
 * account, receivers, attachments and time that go with it. The functions keep no state between
 * calls; apart from attachments, which looks at the disk, they work on their arguments alone.
 * mailText puts the mail together from the small formatting functions, some of which can be used
 * on their own. receiverProblem holds the rules for a single address, and checkAddress applies
 * them to each part of a typed list. signalStrengthText and modemUsable share one table of modem
 * failure texts and therefore agree on what a failure is.
 */
#include "reporting/statusmail.h"
#include "platform/usb/usbdevices.h"
#include "remote/outsidetext.h"

#include <QFileInfo>

namespace statusmail {

namespace {

// An invalid time gives an empty text, so a period without times reads "Running -".
QString hhmm(const QTime &t)
{
    return t.toString(QStringLiteral("HH:mm"));
}

// Searched for inside the SIM label, line breaks included, so each must match the label's wording
// exactly. The order is tied to the list in signalStrengthText, which is read by the same index; a
// new entry needs its partner there.
const QStringList modemFailureTexts{QStringLiteral("No cellular\nnetwork connection"),
                                    QStringLiteral("Modem\nnot available"),
                                    QStringLiteral("Modem\nturned off"),
                                    QStringLiteral("SIM locked"),
                                    QStringLiteral("No SIM inserted"),
                                    QStringLiteral("SIM account\nnot active")};

// "nan" and "inf" are the texts Qt gives for values no sensor delivered.
bool sensorText(double value, QString *text)
{
    *text = QString::number(value, 'f', 1);
    // The text is written even when the result is false, so the caller has to replace it then, as
    // mailText does.
    return *text != QLatin1String("nan") && *text != QLatin1String("inf");
}

} // namespace

QString monitoringStatus(const StationState &s)
{
    // Tested first: while monitoring is stopped, the configured times are not mentioned.
    if (!s.monitoringRunning)
        return QStringLiteral("Stopped");
    if (s.timesMode == 0) {
        if (s.period1On && s.period2On)
            return QStringLiteral("Running ") + hhmm(s.start0) + QLatin1Char('-') + hhmm(s.stop0) +
                   QStringLiteral(" and ") + hhmm(s.start1) + QLatin1Char('-') + hhmm(s.stop1);
        if (s.period1On)
            return QStringLiteral("Running %1-%2").arg(hhmm(s.start0), hhmm(s.stop0));
        if (s.period2On)
            return QStringLiteral("Running %1-%2").arg(hhmm(s.start1), hhmm(s.stop1));
        // Absolute times with neither period switched on mean that no time window limits the
        // monitoring.
        return QStringLiteral("Running ungated");
    }
    // The sunset delay comes first: 30 for sunset and -15 for sunrise give "(30/-15)".
    if (s.timesMode == 1)
        return QStringLiteral("Running relativ to sun (%1/%2)").arg(s.sunsetDelay).arg(s.sunriseDelay);
    // An unknown mode gives an empty text, and the mail then shows the label with nothing behind
    // it.
    return QString();
}

QString referenceLevels(const QString &value, const std::array<double, 4> &expected, const QString &separator)
{
    if (value.isEmpty())
        return QStringLiteral("N/A");
    const QStringList parts = value.split(QLatin1Char(';'));
    // There are four expected levels, so this limit also keeps the index into them in range.
    if (parts.size() > 4)
        return QString();
    QStringList shown;
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        // A channel without a value still takes its place, so the channels after it are compared
        // with their own expected level.
        if (part == QLatin1String("-")) {
            shown << part + QStringLiteral("(-)");
            continue;
        }
        QString number = part;
        number.replace(QLatin1Char(','), QLatin1Char('.'));
        // Measured minus expected: "1,5;-" with 2.0 expected on the first channel gives 1.5 - 2.0
        // = -0.5 and, with the default separator, the text "1,5(-0.5) / -(-)".
        const double difference = number.toDouble() - expected[size_t(i)];
        shown << part + QLatin1Char('(') + QString::number(difference, 'g', 6) + QLatin1Char(')');
    }
    return shown.join(separator);
}

QString dateText(const QString &text)
{
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!t.isValid())
        return QStringLiteral("N/A\t");
    return t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss\t"));
}

QString onlineStatus(bool online, const QString &cellularStatus, const QString &dataClass)
{
    if (!online)
        return QStringLiteral("Offline");
    // Only the exact word "Connected" counts as mobile; with any other status an online station is
    // reported as being on LAN.
    if (cellularStatus != QLatin1String("Connected"))
        return QStringLiteral("Online via LAN connection");
    return QStringLiteral("Online via mobile connection (") + dataClass + QLatin1Char(')');
}

QString signalStrengthText(const QString &simLabel, int strength)
{
    static const QStringList shown{QStringLiteral("0"),
                                   QStringLiteral("Modem not available"),
                                   QStringLiteral("Modem turned off"),
                                   QStringLiteral("SIM locked"),
                                   QStringLiteral("No SIM inserted"),
                                   QStringLiteral("SIM account not active")};
    // The first failure found in the label decides and the number is ignored. A missing network
    // reads "0", the other failures are named, and without a failure a strength of 73 gives "73
    // %".
    for (int i = 0; i < modemFailureTexts.size(); ++i) {
        if (simLabel.contains(modemFailureTexts.at(i)))
            return shown.at(i);
    }
    return QString::number(strength) + QStringLiteral(" %");
}

QString hotspotStatus(int wifiState)
{
    switch (wifiState) {
    case 4:
        return QStringLiteral("on");
    case 5:
        return QStringLiteral("off");
    case 6:
        return QStringLiteral("Error");
    // Includes 0, the value of a snapshot whose hotspot state was not filled in.
    default:
        return QStringLiteral("N/A");
    }
}

bool modemUsable(const QString &simLabel)
{
    // Looks for known failures only, so an empty label or one with an unknown text counts as
    // usable.
    for (const QString &failure : modemFailureTexts) {
        if (simLabel.contains(failure))
            return false;
    }
    return true;
}

QString mailText(const StationState &s, const QString &zusatz, const QString &credit)
{
    QString extra = zusatz;
    // Only this exact word gets the MAC address added; any other extra text goes into the mail
    // unchanged.
    if (extra == QLatin1String("SupportMail"))
        extra += QStringLiteral(" from MAC-address: ") + s.macAddress;

    QString battery, yield;
    // The voltage alone decides for both lines. It starts as NaN in the snapshot, so a voltage
    // that was not filled in reads as a missing charger.
    if (std::isnan(s.batteryVoltage)) {
        battery = yield = QStringLiteral("Solar Battery Charger not connected");
    } else {
        battery =
            QString::number(double(s.batteryVoltage), 'f', 2) + QStringLiteral("V (Switch off at 11.00V)");
        yield = QString::number(double(s.solarYield), 'f', 0) + QStringLiteral("Wh");
    }

    QString temperature, precipitation;
    // The snapshot starts both sensor values at infinity, which ends up in the "not connected"
    // branch in the same way as NaN.
    if (sensorText(s.temperature, &temperature))
        temperature += QStringLiteral(" \u00b0C");
    else
        temperature = QStringLiteral("Sensor not connected");
    if (sensorText(s.precipitation, &precipitation))
        precipitation += QStringLiteral(" mm/min");
    else
        precipitation = QStringLiteral("Sensor not connected");

    QString t;
    t += QStringLiteral("Dear User,\n\nthis is a status mail from your Vigil system.\n") + extra;
    t += QStringLiteral("\n\n") + s.now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss\t"));
    t += QStringLiteral("\n\n");
    t += QStringLiteral("ID: ") + s.stationId;
    t += QStringLiteral("\nMonitoring status: ") + monitoringStatus(s);
    t += QStringLiteral("\nLast reference level(s): ") +
         referenceLevels(s.reflevelLastValue, s.expectedLevels);
    t += QStringLiteral("\nLast reference date: ") + dateText(s.reflevelLastDate);
    t += QStringLiteral("\nLast date a file was recorded: ") + dateText(s.filesLastDate);
    t += QStringLiteral("\nNumber of recorded files in the last 24 hours: ") + s.filesLast24h;
    t += QStringLiteral("\nTotal number of recorded files: ") + s.filesSinceStart;
    t += QStringLiteral("\nFree space of C: ") + QString::number(s.freeC, 'f', 3) + QStringLiteral(" GB");
    t += QStringLiteral("\nFree space of D: ") + QString::number(s.freeD, 'f', 3) + QStringLiteral(" GB");
    t += QStringLiteral("\nCurrent temperature: ") + temperature;
    t += QStringLiteral("\nCurrent precipitation: ") + precipitation;
    t += QStringLiteral("\nSignal strength: ") + signalStrengthText(s.simLabel, s.signalStrength);
    t += QStringLiteral("\nOnline status: ") +
         onlineStatus(s.internetOnline, s.cellularStatus, s.cellularDataClass);
    t += QStringLiteral("\nWIFI-Hotspot status: ") + hotspotStatus(s.wifiState);
    t += QStringLiteral("\nCurrent SIM card credit: ") +
         (credit.isEmpty() ? QStringLiteral("Credit not available") : credit);
    t += QStringLiteral("\nBattery Voltage: ") + battery;
    t += QStringLiteral("\nSolar Yield Yesterday: ") + yield;
    // Said in the text because attachments leaves out a missing file without a word.
    if (s.screenshotMissing)
        t += QStringLiteral("\nScreenshot: could not be saved - not attached");
    t += QStringLiteral(" \n\nThank you for using!\nYour team of Noctivox");
    return t;
}

QString failureText(const QString &message, const QString &reason)
{
    // Takes everything after the first " - ", later separators included, so a refused receiver
    // keeps the reason behind its text. A message without the separator gives an empty text.
    const QString failure = message.section(QStringLiteral(" - "), 1);
    // Bounded for an SMS reply; the server's text is outside text.
    return reason.isEmpty() ? failure : failure + QStringLiteral(" - ") + outsidetext::quoted(reason, 160);
}

Account chooseAccount(bool useDefault, const Account &defaultAccount, const Account &own, int port)
{
    Account a = useDefault ? defaultAccount : own;
    if (useDefault)
        a.connectionType = 0;
    // Replaces the port of whichever account was chosen, so a port set in either of them has no
    // effect.
    a.port = port;
    return a;
}

QStringList receivers(const QString &adress)
{
    return adress.split(QLatin1Char(';'));
}

namespace {

// addressWarning searches the reason for this text, so receiverProblem has to use it word for
// word.
const QString separateAdvice = QStringLiteral("separate several receivers with \";\"");

} // namespace

QString receiverProblem(const QString &address)
{
    // Blanks around an address are a slip of typing; the envelope carries it without them.
    const QString a = address.trimmed();
    const QString shown = outsidetext::quoted(a, 80);
    // Tested after trimming, so a part made up of blanks counts as empty too.
    if (a.isEmpty())
        return QStringLiteral("one receiver is empty");
    // A comma would make one receiver of two: the envelope and the header would carry both as
    // one address.
    if (a.contains(QLatin1Char(',')))
        return shown + QStringLiteral(" holds a comma - ") + separateAdvice;
    for (const QChar c : a) {
        // The format category catches invisible characters that isSpace lets through, such as a
        // zero-width space. Line breaks count as spaces and are refused inside an address.
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return shown + QStringLiteral(" holds a blank or a control character");
        // A quote between quotes would read as three of them.
        if (c == QLatin1Char('"'))
            return shown + QStringLiteral(" holds a double quote");
        // These two enclose the address in the SMTP envelope, where an inner one would end it
        // early.
        if (c == QLatin1Char('<') || c == QLatin1Char('>'))
            return shown + QStringLiteral(" holds \"") + c + QLatin1Char('"');
    }
    // Only the presence of "@" and "." is tested, not their position: "a.b@host" passes.
    if (!a.contains(QLatin1Char('@')))
        return shown + QStringLiteral(" lacks \"@\"");
    if (!a.contains(QLatin1Char('.')))
        return shown + QStringLiteral(" lacks \".\"");
    return QString();
}

AddressCheck checkAddress(const QString &text, QString *cleaned, QString *why)
{
    if (text.isEmpty())
        return AddressCheck::Empty;
    QString t = text;
    if (t.endsWith(QLatin1Char(';')))
        t.chop(1);
    // Set before the parts are checked, so it is filled for an Invalid result too; for Empty it is
    // left untouched.
    if (cleaned)
        *cleaned = t;
    for (const QString &part : t.split(QLatin1Char(';'))) {
        const QString problem = receiverProblem(part);
        if (!problem.isEmpty()) {
            // Only the first problem is reported, and why is left as it was when the text is in
            // order.
            if (why)
                *why = problem;
            return AddressCheck::Invalid;
        }
    }
    return AddressCheck::Ok;
}

QString addressWarning(AddressCheck check, const QString &why)
{
    switch (check) {
    case AddressCheck::Empty:
        return QStringLiteral("Empty Mail Receiver Address!");
    case AddressCheck::Invalid:
    {
        // An address with a comma gives two lines, since its reason contains the advice; one
        // lacking "@" gives three.
        QStringList lines{QStringLiteral("Empty or invalid Mail Receiver Address!")};
        if (!why.isEmpty())
            lines << why;
        // A reason that gives the advice already is not followed by it again.
        if (!why.contains(separateAdvice))
            lines << QStringLiteral("Separate several receivers with \";\".");
        return lines.join(QLatin1Char('\n'));
    }
    case AddressCheck::Ok:
        break;
    }
    return QString();
}

int channelsOfDeviceSet(int usgState)
{
    return usb::channelsOfDeviceSet(usgState);
}

QStringList attachments(const AttachmentChoice &choice, const QString &baseDirectory,
                        const std::array<QString, 4> &channelFolders, int usgState,
                        const QString &screenshotPath)
{
    QStringList files;
    const auto add = [&files](bool ticked, const QString &path) {
        if (ticked && QFileInfo(path).isFile())
            files << path;
    };
    if (choice.filesLog) {
        // The channel count also indexes channelFolders, so it must not exceed the four entries
        // there.
        for (int i = 0; i < channelsOfDeviceSet(usgState); ++i) {
            const QString &name = channelFolders[size_t(i)];
            // The name is used for the folder and for the file: with base "D:/data/" and name
            // "ch1" the path is "D:/data/ch1/ch1.LOG". No separator is put after baseDirectory, so
            // it has to end in one. A channel without a name is skipped.
            add(!name.isEmpty(), baseDirectory + name + QLatin1Char('/') + name + QStringLiteral(".LOG"));
        }
    }
    add(choice.referenceLog, baseDirectory + QStringLiteral("reference.txt"));
    add(choice.rectimeLog, baseDirectory + QStringLiteral("rectimelog.txt"));
    add(choice.conditionLog, baseDirectory + QStringLiteral("conditionlog.txt"));
    add(choice.remoteLog, baseDirectory + QStringLiteral("remotelog.txt"));
    // An empty path is not a file, so a ticked box without a saved picture adds nothing.
    add(choice.screenshot, screenshotPath);
    return files;
}

QTime effectiveMailTime(const QTime &mail, const QTime &sms)
{
    int hour = mail.hour();
    int minute = mail.minute();
    // Compares hour and minute only, and the result has no seconds. The shift keeps mail and SMS
    // out of the same minute and carries over: 10:59 becomes 11:00 and 23:59 becomes 00:00.
    if (hour == sms.hour() && minute == sms.minute()) {
        if (minute == 59) {
            minute = 0;
            hour = hour == 23 ? 0 : hour + 1;
        } else {
            ++minute;
        }
    }
    return QTime(hour, minute);
}

QString creditFromReply(const QString &reply)
{
    // mailText shows the empty text of a failed query as "Credit not available".
    return reply.startsWith(QLatin1String("USSD-Error")) ? QString() : reply;
}

} // namespace statusmail
