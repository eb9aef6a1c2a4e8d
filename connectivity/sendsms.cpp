#include "connectivity/sendsms.h"

#include "connectivity/pdu.h"
#include "platform/mbn/mbn.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSms, "vespera.connectivity.sms")

void sendSms(const QString &number, const QString &text, const QString &smsc)
{
    QString rest = text;
    // The parts go out in order, each 160 characters but the last.
    while (rest.size() > 160) {
        sendSmsPart(number, rest.left(160), smsc);
        rest = rest.mid(160);
    }
    sendSmsPart(number, rest, smsc);
}

bool sendSmsPart(const QString &number, const QString &text, const QString &smsc)
{
    auto manager = mbn::InterfaceManager::create();
    if (!manager) {
        qCCritical(lcSms) << "Failed to create MbnInterfaceManager";
        return false;
    }
    QList<mbn::InterfaceHandle> interfaces;
    const mbn::Hr hr = manager->getInterfaces(interfaces);
    if (!mbn::succeeded(hr)) {
        qCCritical(lcSms) << "GetInterfaces failed" << mbn::hrText(hr);
        return false;
    }
    for (mbn::InterfaceHandle &iface : interfaces) {
        qCDebug(lcSms) << "Generating PDU:\n";
        const QString destination = number.startsWith(QLatin1Char('+')) ? number.mid(1) : number;
        const QByteArray numberBytes = destination.toLatin1();
        const QByteArray textBytes = text.toLatin1();
        const QByteArray smscBytes = smsc.toLatin1();
        PDU pdu;
        pdu.setAlphabet(-1);
        pdu.setMessage(textBytes.constData(), textBytes.size());
        pdu.setNumber(numberBytes.constData());
        pdu.setSMSC(smscBytes.constData());
        pdu.encode();
        qCDebug(lcSms) << "PDU:" << pdu.pdu;
        qCDebug(lcSms) << "PDU length:" << pdu.length;
        quint32 requestId = 0;
        const mbn::Hr sent = iface.smsSendPdu(QString::fromLatin1(pdu.pdu), quint32(pdu.length), requestId);
        if (mbn::succeeded(sent)) {
            // Accepted only: the outcome arrives as the send-complete event.
            qCDebug(lcSms) << "SMS handed to the modem, request" << requestId;
            return true;
        }
        qCWarning(lcSms) << "SmsSendPdu failed" << mbn::hrText(sent);
    }
    return false;
}
