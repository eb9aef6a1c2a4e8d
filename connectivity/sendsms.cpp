/*
 * Sends a text as one or more SMS through the mobile broadband modem and records what became of
 * each part. sendSms cuts the text with smsParts and gives each part to sendSmsPart, which encodes
 * it as a PDU and offers it to the modem's interfaces in turn until one accepts. Failure reasons
 * travel back through the why pointer into SmsSendOutcome, whose methods turn them into log lines
 * or into texts to send again.
 */
#include "connectivity/sendsms.h"

#include "connectivity/pdu.h"
#include "platform/mbn/mbn.h"
#include "remote/outsidetext.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSms, "vespera.connectivity.sms")

namespace {

// 140 octets of user data are 1120 bits, room for 160 septets of seven bits. The parts carry no
// user-data header, so all of it is available for text.
constexpr int SeptetsPerSms = 160;

QString timedOutText()
{
    // Dividing by 1000.0 keeps fractions: 2500 ms reads as 2.5 s.
    return QStringLiteral("time-out: the modem did not answer within %1 s").arg(mbn::callTimeoutMs() / 1000.0);
}

// Longer than any address an SMS can carry.
constexpr int maxReceiverChars = 32;

// A number in its international form, as every other SMS line shows it (a requester's number
// comes from the network without its "+"); any other address cleaned and quoted.
QString receiverText(const QString &receiver)
{
    const QString shown = outsidetext::smsSender(receiver, maxReceiverChars);
    // Only an address that smsSender returned unchanged and that begins with a digit gets the plus
    // sign: 49123 becomes +49123, while +49123 stays as it is. The empty check protects at(0).
    const bool bareNumber = shown == receiver && !receiver.isEmpty() && receiver.at(0).isDigit();
    return bareNumber ? QLatin1Char('+') + receiver : shown;
}

} // namespace

int SmsSendOutcome::unsentParts() const
{
    return int(std::count_if(parts.cbegin(), parts.cend(), [](const Part &p) { return !p.handedOver; }));
}

QStringList SmsSendOutcome::unsentTexts() const
{
    QStringList texts;
    for (int i = 0; i < parts.size(); ++i) {
        // Receiver and reason are filled in by one arg call, so a percent sign followed by a digit
        // in the receiver's text isn't taken for a placeholder.
        if (!parts.at(i).handedOver)
            texts << QStringLiteral("SMS part %1/%2 to %3 not sent: %4")
                         .arg(i + 1)
                         .arg(parts.size())
                         .arg(receiverText(receiver), parts.at(i).why);
    }
    return texts;
}

QStringList SmsSendOutcome::unsentPartTexts() const
{
    QStringList texts;
    for (const Part &p : parts) {
        if (!p.handedOver)
            texts << p.text;
    }
    return texts;
}

QStringList smsParts(const QString &text)
{
    QStringList parts;
    QString part;
    int septets = 0;
    // Counting code points rather than QChars keeps a surrogate pair together in one part.
    const QVector<uint> codePoints = text.toUcs4();
    for (const uint c : codePoints) {
        const int n = gsmSeptetsOf(c);
        // The part is closed before the character that would not fit. After 159 septets a euro
        // sign, which takes two, would make 161, so it opens the next part.
        if (septets + n > SeptetsPerSms) {
            parts << part;
            part.clear();
            septets = 0;
        }
        part += QString::fromUcs4(&c, 1);
        septets += n;
    }
    parts << part; // an empty text goes as one empty SMS
    return parts;
}

SmsSendOutcome sendSms(const QString &number, const QString &text, const QString &smsc)
{
    SmsSendOutcome outcome;
    outcome.receiver = number;
    // The parts go out in order; one that fails does not stop the next.
    for (const QString &part : smsParts(text)) {
        SmsSendOutcome::Part result;
        result.text = part;
        result.handedOver = sendSmsPart(number, part, smsc, &result.why);
        outcome.parts << result;
    }
    // Logged once all parts have been tried, since each line names the total number of parts.
    for (const QString &line : outcome.unsentTexts())
        qCWarning(lcSms).noquote() << line;
    return outcome;
}

// The first interface that accepts ends the search, so a part is not handed over twice. why may be
// null and is written only on failure.
bool sendSmsPart(const QString &number, const QString &text, const QString &smsc, QString *why)
{
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    auto manager = mbn::InterfaceManager::create();
    if (!manager) {
        qCCritical(lcSms) << "Failed to create MbnInterfaceManager";
        return fail(QStringLiteral("Modem not available"));
    }
    QList<mbn::InterfaceHandle> interfaces;
    const mbn::Hr hr = manager->getInterfaces(interfaces);
    if (!mbn::succeeded(hr)) {
        qCCritical(lcSms) << "GetInterfaces failed" << mbn::hrText(hr);
        return fail(hr == mbn::TimedOut ? timedOutText() : QStringLiteral("Modem not available (%1)").arg(mbn::hrText(hr)));
    }
    // Stays the reason if the list of interfaces is empty.
    QString refused = QStringLiteral("Modem not available");
    for (mbn::InterfaceHandle &iface : interfaces) {
        qCDebug(lcSms) << "Generating PDU:\n";
        const QString destination = number.startsWith(QLatin1Char('+')) ? number.mid(1) : number;
        const QByteArray numberBytes = destination.toLatin1();
        const QByteArray smscBytes = smsc.toLatin1();
        PDU pdu;
        // The alphabet comes before the text, because setText codes for the alphabet set at that
        // time. -1 is GSM 7-bit, the coding in which smsParts counted.
        pdu.setAlphabet(-1);
        pdu.setText(text);
        pdu.setNumber(numberBytes.constData());
        pdu.setSMSC(smscBytes.constData());
        pdu.encode();
        qCDebug(lcSms) << "PDU:" << pdu.pdu;
        qCDebug(lcSms) << "PDU length:" << pdu.length;
        quint32 requestId = 0;
        // The length passed is the one encode() left, in octets and without the SMSC part, so it
        // can't be taken from the size of the hexadecimal text.
        const mbn::Hr sent = iface.smsSendPdu(QString::fromLatin1(pdu.pdu), quint32(pdu.length), requestId);
        if (mbn::succeeded(sent)) {
            // Accepted only: the outcome arrives as the send-complete event.
            qCDebug(lcSms) << "SMS handed to the modem, request" << requestId;
            return true;
        }
        // The next interface is tried; if none accepts, the reason from the last one is reported.
        qCWarning(lcSms) << "SmsSendPdu failed" << mbn::hrText(sent);
        // A send that timed out was withdrawn: it does not go out later.
        refused = sent == mbn::TimedOut ? timedOutText()
                                        : QStringLiteral("the modem refused it (%1)").arg(mbn::hrText(sent));
    }
    return fail(refused);
}
