/*
 * Turns a free-form SMS into a canonical command string, checks the values such commands carry and
 * words several of the replies. recognize comes first: it searches the message for known phrases,
 * and the first match in its fixed order decides. A "set calibration" result can then go to
 * parseCalibration, which reads field after field and stops at the first refusal, and the refusal
 * functions word that reason for log, status bar and reply. recognize does not apply the checks
 * for USSD codes and phone numbers to the arguments it returns. Nothing is kept between calls
 * except constant tables and expressions, so results depend on the arguments alone.
 */
#include "remote/smscommands.h"

#include <QRegularExpression>

#include <cmath>

namespace smscommands {

namespace {

// The phrase searches all end up here, so "REBOOT!" matches just as "Reboot!" does. A phrase may
// stand anywhere in the message, not only at its start.
int find(const QString &text, const QString &phrase)
{
    return text.indexOf(phrase, 0, Qt::CaseInsensitive);
}

bool has(const QString &text, const QString &phrase)
{
    return find(text, phrase) >= 0;
}

// The first of the phrases found in text, or -1; phraseLength gets its length.
int findAny(const QString &text, const QStringList &phrases, int &phraseLength)
{
    // The order of the list decides, not the position in text: a later phrase loses even if it
    // stands further left. Without a match phraseLength keeps its old value, so it counts only
    // when the result is not -1.
    for (const QString &phrase : phrases) {
        const int at = find(text, phrase);
        if (at >= 0) {
            phraseLength = phrase.size();
            return at;
        }
    }
    return -1;
}

// The text after the phrase at position at, without the message's last character (its "!").
QString argumentAfter(const QString &text, int at, int phraseLength, bool trim = true)
{
    // The last character is cut off without a look at it. Cutting at the right end leaves the
    // position at valid: "Set calibration 1/0/-20/0/60!" with at 0 and length 16 gives
    // "1/0/-20/0/60".
    QString argument = text.left(text.size() - 1).mid(at + phraseLength);
    return trim ? argument.trimmed() : argument;
}

// Both limits are included. value is written even when the result is false: 0 for text that is no
// integer, the number itself when it is out of range.
bool readInt(const QString &text, int low, int high, int &value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

// Reads by fixed positions, hours at 0 and 6, minutes at 3 and 9 from offset. The separators
// between them are not looked at, and an hour below 10 needs its leading zero. A text that is too
// short gives empty parts, which readInt refuses.
bool readPeriod(const QString &r, int offset)
{
    int v = 0;
    return readInt(r.mid(offset, 2), 0, 23, v) && readInt(r.mid(offset + 3, 2), 0, 59, v) &&
           readInt(r.mid(offset + 6, 2), 0, 23, v) && readInt(r.mid(offset + 9, 2), 0, 59, v);
}

// Writes its own separators, so "20.00-06.30" becomes "20:00-06:30". It checks nothing and relies
// on readPeriod having accepted the same offset.
QString periodText(const QString &r, int offset)
{
    return r.mid(offset, 2) + QLatin1Char(':') + r.mid(offset + 3, 2) + QLatin1Char('-') + r.mid(offset + 6, 2) +
           QLatin1Char(':') + r.mid(offset + 9, 2);
}

enum class StartForm { None, Relative, OnePeriod, TwoPeriods };

// Both marks are searched for in the whole message, not just after the start phrase. A slash
// together with "and" fits no form, and recognize then goes on to its later phrases.
StartForm startForm(const QString &text)
{
    const bool withAnd = has(text, QStringLiteral("and"));
    const bool withSlash = text.contains(QLatin1Char('/'));
    if (!withAnd && withSlash)
        return StartForm::Relative;
    if (!withAnd && !withSlash)
        return StartForm::OnePeriod;
    if (withAnd && !withSlash)
        return StartForm::TwoPeriods;
    return StartForm::None;
}

// One command with its accepted spellings.
struct Row
{
    QStringList phrases;
    const char *command;
};

} // namespace

std::optional<QString> recognize(const QString &text)
{
    const QString prefix = QStringLiteral("start monitoring: ");
    const bool endsWithBang = text.endsWith(QLatin1Char('!'));
    int length = 0;
    // Tested before everything else, so that another phrase inside the message cannot take
    // precedence. 21 is the length of the phrase with its trailing blank and has to change with
    // it. The argument stays untrimmed.
    int at = find(text, QStringLiteral("Add Security Number: "));
    if (at >= 0)
        return QStringLiteral("add security number ") + argumentAfter(text, at, 21, false);
    if (has(text, QStringLiteral("Send calibration!")))
        return QStringLiteral("send calibration");
    at = find(text, QStringLiteral("Set calibration "));
    // Without the closing "!" the search simply goes on. The prefix returned here is the 16
    // characters that parseCalibration later cuts off by count.
    if (at >= 0 && endsWithBang)
        return QStringLiteral("set calibration ") + argumentAfter(text, at, 16);

    // Rows are tried from top to bottom and the first hit returns, so the order matters when a
    // message holds two phrases: "Reboot! Send condition!" gives "send condition".
    static const Row plainRows[] = {
        {{QStringLiteral("Send condition!")}, "send condition"},
        {{QStringLiteral("Reset USG!")}, "reset usg"},
        {{QStringLiteral("Reset Modem!")}, "reset modem"},
        {{QStringLiteral("Reopen COM Port!")}, "reopen COM"},
        {{QStringLiteral("Enable Status-Mail!"), QStringLiteral("Enable Status Mail!")}, "enable mail"},
        {{QStringLiteral("Disable Status-Mail!"), QStringLiteral("Disable Status Mail!")}, "disable mail"},
        {{QStringLiteral("Enable Status-SMS!"), QStringLiteral("Enable Status SMS!")}, "enable sms"},
        {{QStringLiteral("Disable Status-SMS!"), QStringLiteral("Disable Status SMS!")}, "disable sms"},
        {{QStringLiteral("Kill recorder!")}, "kill recorder"},
        {{QStringLiteral("Load QCS settings!")}, "load qcs"},
        {{QStringLiteral("Reboot!")}, "reboot"},
        {{QStringLiteral("Start WIFI-Hotspot!"), QStringLiteral("Start WIFI Hotspot!")}, "start wifi"},
        {{QStringLiteral("Stop WIFI-Hotspot!"), QStringLiteral("Stop WIFI Hotspot!")}, "stop wifi"},
        {{QStringLiteral("Shutdown!")}, "shutdown"},
        {{QStringLiteral("Send status!"), QStringLiteral("Send status SMS!"), QStringLiteral("Send status-sms!")},
         "send status"},
        {{QStringLiteral("Disconnect WWAN!")}, "disconnect wwan"},
        {{QStringLiteral("Connect WWAN!")}, "connect wwan"},
    };
    for (const Row &row : plainRows)
        if (findAny(text, row.phrases, length) >= 0)
            return QString::fromLatin1(row.command);

    // Once a form is found, this block returns either a rebuilt command or std::nullopt; bad
    // periods never fall through to the phrases below.
    at = find(text, QStringLiteral("Start monitoring: "));
    const StartForm form = at >= 0 ? startForm(text) : StartForm::None;
    if (form != StartForm::None) {
        const QString r = text.mid(at + 18);
        if (form == StartForm::Relative) {
            const int slash = r.indexOf(QLatin1Char('/'));
            const QString a = r.left(slash);
            QString b = r.mid(slash + 1);
            // Anything from the first "!" on is dropped, so "-30/15! Thanks" still reads as -30
            // and 15.
            const int bang = b.indexOf(QLatin1Char('!'));
            if (bang >= 0)
                b = b.left(bang);
            int v = 0;
            // The low limits differ, -720 for the first number and -710 for the second. Each
            // number is checked alone, and v is only scratch space because the result is built
            // from the texts.
            if (!readInt(a, -720, 720, v) || !readInt(b, -710, 720, v))
                return std::nullopt;
            return prefix + a + QLatin1Char('/') + b;
        }
        if (!readPeriod(r, 0))
            return std::nullopt;
        if (form == StartForm::OnePeriod)
            return prefix + periodText(r, 0);
        // The first period takes 11 characters and " and " takes 5, so the second one begins at
        // 16, as in "20:00-22:00 and 04:00-06:00".
        if (!readPeriod(r, 16))
            return std::nullopt;
        return prefix + periodText(r, 0) + QStringLiteral(" and ") + periodText(r, 16);
    }

    // Tried only after the period forms, so a message that holds both a start with periods and one
    // of these phrases is decided by the periods.
    static const Row laterRows[] = {
        {{QStringLiteral("Start monitoring!")}, "start monitoring"},
        {{QStringLiteral("Stop monitoring!")}, "stop monitoring"},
        {{QStringLiteral("Run Microphone Test!")}, "run mic test"},
        {{QStringLiteral("Say hello!")}, "say hello"},
        {{QStringLiteral("Send MAC!")}, "send mac"},
        {{QStringLiteral("Send IMEI!")}, "send imei"},
        {{QStringLiteral("Send IP!")}, "send ip"},
        {{QStringLiteral("Send WIFI-IP!"), QStringLiteral("Send WIFI IP!")}, "send ip"},
        {{QStringLiteral("Send LAN-IP!"), QStringLiteral("Send LAN IP!")}, "send lan ip"},
    };
    for (const Row &row : laterRows)
        if (findAny(text, row.phrases, length) >= 0)
            return QString::fromLatin1(row.command);

    at = findAny(text,
                 {QStringLiteral("Set SIM Card Credit USSD Code to "), QStringLiteral("Set SIM-Card Credit USSD-Code to ")},
                 length);
    if (at >= 0 && endsWithBang)
        return QStringLiteral("set credit code ") + argumentAfter(text, at, length);
    if (findAny(text, {QStringLiteral("Send SIM Card Credit!"), QStringLiteral("Send SIM-Card Credit!")}, length) >= 0)
        return QStringLiteral("send credit");
    if (findAny(text, {QStringLiteral("Send Battery Info!"), QStringLiteral("Send Battery-Info!!")}, length) >= 0)
        return QStringLiteral("send battery info");
    at = findAny(text, {QStringLiteral("Execute USSD-Code "), QStringLiteral("Execute USSD Code ")}, length);
    // "Execute USSD-Code *100#!" gives "send ussd *100#".
    if (at >= 0 && endsWithBang)
        return QStringLiteral("send ussd ") + argumentAfter(text, at, length);

    // The short phrase also matches "Send mail to", hence the second search; without it the
    // recipient would be lost.
    if (has(text, QStringLiteral("Send mail"))) {
        at = find(text, QStringLiteral("Send mail to"));
        if (at >= 0)
            return QStringLiteral("send mail to ") + argumentAfter(text, at, 12);
        return QStringLiteral("send mail");
    }
    // Both mail wordings end in the same canonical commands, so the caller cannot tell them apart.
    if (findAny(text, {QStringLiteral("Send status mail"), QStringLiteral("Send status-mail")}, length) >= 0) {
        at = findAny(text, {QStringLiteral("Send status mail to"), QStringLiteral("Send status-mail to")}, length);
        if (at >= 0)
            return QStringLiteral("send mail to ") + argumentAfter(text, at, length);
        return QStringLiteral("send mail");
    }
    // Because an unmatched message comes back unchanged, a returned value alone does not prove
    // that a phrase was recognised.
    return text;
}

bool isValidUssdCode(const QString &code)
{
    // At most one further group of "*" and digits may stand before the final "#": "*100#" and
    // "*100*1#" pass, "*100*1*2#" and "100#" do not.
    static const QRegularExpression rule(QStringLiteral("^([*]{1,2}|[#]{1,2}|[*][#])([0-9]+)([#]|[*][0-9]+[#])$"));
    return rule.match(code).hasMatch();
}

bool isValidPhoneNumber(const QString &number)
{
    // The "+" is required and at least one digit has to follow; blanks or dashes between the
    // digits are refused.
    static const QRegularExpression rule(QStringLiteral("^[+][0-9]+$"));
    return rule.match(number).hasMatch();
}

bool isSecurityNumber(const QString &senderNumber, const QString &securityNumbers)
{
    const QStringList entries = securityNumbers.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString entry : entries) {
        // Only the entry loses its "+", so senderNumber is expected without one: the entry "+4912"
        // matches the sender "4912". The loop variable is a copy, which leaves the list untouched.
        if (entry.startsWith(QLatin1Char('+')))
            entry.remove(0, 1);
        if (entry.compare(senderNumber, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// channels must point to four elements; the language does not enforce the 4 in the parameter.
QString calibrationText(const Calibration channels[4])
{
    QString text;
    for (int i = 0; i < 4; ++i) {
        const Calibration &c = channels[i];
        text += (i == 0 ? QString() : QStringLiteral("\n\n")) + QStringLiteral("Channel %1:\n").arg(i + 1);
        QStringList lines;
        // -100 here and -1 below are the defaults of Calibration and mark a value that was not
        // set. Comparing exactly works because a double holds both numbers exactly.
        lines << (c.referenceFs == -100 ? QStringLiteral("Not defined")
                                        : QString::number(c.referenceFs, 'f', 1) + QStringLiteral(" dBFS"));
        lines << (c.referenceSpl == -1 ? QStringLiteral("Not defined")
                                       : QString::number(c.referenceSpl, 'f', 1) + QStringLiteral(" dBSPL"));
        lines << QString::number(c.cableLength) + QStringLiteral(" m");
        lines << (c.cableType != 0 ? QStringLiteral("Offshore") : QStringLiteral("Standard"));
        lines << QString::number(c.triggerLevel, 'f', 1) + QStringLiteral(" dBSPL");
        text += lines.join(QLatin1Char('\n'));
    }
    return text;
}

QString batteryText(const ChargerValues &v)
{
    QString state = QStringLiteral("State:") + v.CS;
    if (v.CS == QLatin1String("Off"))
        state += QStringLiteral(" (") + v.OR + QLatin1Char(')');
    else if (v.CS == QLatin1String("Fault"))
        state += QStringLiteral(" (") + v.ERR + QLatin1Char(')');
    const auto f0 = [](double x) { return QString::number(x, 'f', 0); };
    // Pload is calculated as v.IL * v.V instead of being read from a field: 1.5 and 12 give
    // "Pload:18W".
    return QStringList{QStringLiteral("Vbat:") + QString::number(v.V, 'f', 2) + QLatin1Char('V'),
                       QStringLiteral("Ibat:") + QString::number(v.I, 'f', 2) + QLatin1Char('A'),
                       state,
                       QStringLiteral("Pload:") + f0(double(v.IL) * double(v.V)) + QLatin1Char('W'),
                       QStringLiteral("Psol:") + f0(v.PPV) + QLatin1Char('W'),
                       QStringLiteral("max Psol today:") + f0(v.MPT) + QLatin1Char('W'),
                       QStringLiteral("max Psol yesterd:") + f0(v.MPY) + QLatin1Char('W'),
                       QStringLiteral("Yield today:") + f0(v.YT) + QStringLiteral("Wh"),
                       QStringLiteral("Yield yesterd:") + f0(v.YY) + QStringLiteral("Wh")}
        .join(QLatin1Char('\n'));
}

QString conditionText(const QString &editionType, double temperature, double precipitation)
{
    // For these two edition codes the numbers passed in are ignored, even finite ones.
    const bool unavailable = editionType == QLatin1String("R") || editionType == QLatin1String("init");
    // Until a sensor has reported the station holds no finite value: that is "NAN" too.
    const auto value = [unavailable](double x) {
        if (unavailable)
            return QStringLiteral("Not available");
        if (!std::isfinite(x))
            return QStringLiteral("NAN");
        // Six significant digits without trailing zeros: 20.0 prints as "20", 12.25 as "12.25".
        return QString::number(x, 'g', 6);
    };
    return QStringLiteral("Temperature: ") + value(temperature) + QStringLiteral("\nPrecipitation: ") +
           value(precipitation);
}

namespace {

bool readNumber(const QString &text, double &value)
{
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}

} // namespace

// Expects the command with its 16-character prefix, as recognize returns it. After a refused
// parameter, values holds what was read so far, perhaps with an integer out of range, and defaults
// for the rest.
CalibrationRequest parseCalibration(const QString &command, bool monitoringRunning)
{
    CalibrationRequest r;
    r.parameterText = command.mid(16).replace(QLatin1Char(','), QLatin1Char('.'));
    const QStringList fields = r.parameterText.split(QLatin1Char('/'));
    // Beyond the last field this gives an empty string, so a missing required field fails its
    // number check.
    const auto field = [&fields](int i) { return fields.value(i); };
    Calibration &c = r.values;
    double x = 0;
    // The comma expressions below store the x that the previous check accepted before x is read
    // again. "1/0/-20,5/0/60" gives channel 1, referenceFs -20.5, referenceSpl 96, triggerLevel 60
    // and zero for both cable values. With integratedRef 0 the fourth field is not read, but it
    // must still hold its place.
    if (!readInt(field(0), 1, 4, r.channel)) {
        r.refusal = CalibrationRefusal::Channel;
    } else if (!readInt(field(1), 0, 1, c.integratedRef)) {
        r.refusal = CalibrationRefusal::Parameter;
    } else if (!readNumber(field(2), x) || x < -100 || x >= 0) {
        r.refusal = CalibrationRefusal::ReferenceFs;
    } else if (c.referenceFs = x, c.integratedRef == 1 && (!readNumber(field(3), x) || x <= 0 || x > 200)) {
        r.refusal = CalibrationRefusal::ReferenceSpl;
    } else if (c.referenceSpl = c.integratedRef == 1 ? x : 96.0,
               !readNumber(field(4), x) || x <= 0 || x > 200) {
        r.refusal = CalibrationRefusal::TriggerLevel;
    } else if (c.triggerLevel = x,
               !readInt(fields.size() <= 5 ? QStringLiteral("0") : field(5), 0, 200, c.cableLength)) {
        // A cable field left out counts as 0, but one that is present and empty is refused:
        // "1/0/-20/0/60/" ends here.
        r.refusal = CalibrationRefusal::CableLength;
    } else if (!readInt(fields.size() <= 6 ? QStringLiteral("0") : field(6), 0, 1, c.cableType)) {
        r.refusal = CalibrationRefusal::CableType;
    } else if (monitoringRunning) {
        // Comes last so that a wrong parameter is reported as such even while monitoring runs.
        r.refusal = CalibrationRefusal::MonitoringRunning;
    }
    return r;
}

namespace {

// The pointers refer to string literals, which stay valid for the whole run.
struct RefusalForms
{
    const char *log, *status, *reply;
};

RefusalForms forms(CalibrationRefusal refusal)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new reason without texts. None leaves the switch and gets empty texts.
    switch (refusal) {
    case CalibrationRefusal::Channel:
        return {"Channel invalid", "invalid channel", "invalid channel"};
    case CalibrationRefusal::Parameter:
        return {"Invalid Parameter", "invalid parameter", "invalid parameter"};
    case CalibrationRefusal::ReferenceFs:
        return {"Full Scale Level of Reference Signal invalid", "invalid Full Scale Level of Reference Signal",
                "invalid Full Scale Level of Reference Signal"};
    case CalibrationRefusal::ReferenceSpl:
        return {"SPL of Reference Signal invalid", "invalid SPL of Reference Signal", "invalid SPL of Reference Signal"};
    case CalibrationRefusal::TriggerLevel:
        return {"Level of Trigger Threshold invalid", "invalid Level of Trigger Threshold",
                "invalid Level of Trigger Threshold"};
    case CalibrationRefusal::CableLength:
        return {"Cable Length invalid", "invalid Cable Length", "invalid Cable Length"};
    case CalibrationRefusal::CableType:
        return {"Cable Type invalid", "invalid Cable Type", "invalid Cable Type"};
    case CalibrationRefusal::MonitoringRunning:
        // The wording follows the text around it: "due to running monitoring" on the status bar,
        // "failed - Monitoring is running" in the reply.
        return {"Monitoring running", "running monitoring", "Monitoring is running"};
    case CalibrationRefusal::None:
        break;
    }
    return {"", "", ""};
}

} // namespace

QString refusalLogText(CalibrationRefusal refusal)
{
    return QString::fromLatin1(forms(refusal).log);
}

QString refusalStatusText(CalibrationRefusal refusal)
{
    return QString::fromLatin1(forms(refusal).status);
}

QString refusalReplyText(CalibrationRefusal refusal)
{
    return QString::fromLatin1(forms(refusal).reply);
}

} // namespace smscommands
