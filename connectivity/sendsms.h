#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// What became of one SMS: for each part, whether a modem took it. A part a modem took may still
// fail later; its outcome arrives through the modem's events ("SMS successfully sent" or why not).
struct SmsSendOutcome
{
    struct Part
    {
        QString text;
        bool handedOver = false;
        QString why; // empty when handed over
    };
    QString receiver;
    QVector<Part> parts;

    int unsentParts() const;
    bool allHandedOver() const { return unsentParts() == 0; }
    // One line per part no modem took, naming the receiver: "SMS part 2/3 to +49... not sent: why".
    QStringList unsentTexts() const;
    // The texts of the parts no modem took, in order; each goes as one SMS again.
    QStringList unsentPartTexts() const;
};

// The parts of an SMS: at most 160 septets of the GSM default alphabet each (an extension
// character takes two and is never cut in half), each sent as an SMS of its own.
QStringList smsParts(const QString &text);

// The one way the program sends an SMS: the text is cut into parts (smsParts), each sent as an
// SMS of its own (no concatenation header) through the modem. Runs in the caller's thread; each
// modem call has a time-out. Every part no modem took is logged as a warning with its receiver.
SmsSendOutcome sendSms(const QString &number, const QString &text, const QString &smsc);
// One part: true when a modem interface accepted the PDU (the outcome is still to come); when
// not, why says what failed.
bool sendSmsPart(const QString &number, const QString &text, const QString &smsc, QString *why = nullptr);
