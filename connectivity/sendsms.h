#pragma once

#include <QString>

// The one way the program sends an SMS: the text is cut into parts of at most 160 characters,
// each sent as an SMS of its own (no concatenation header) through the modem. Runs in the
// caller's thread; each modem call has a time-out. The outcome of a send arrives later through
// the modem's events ("SMS successfully sent" or why not).
void sendSms(const QString &number, const QString &text, const QString &smsc);
// One part: true when a modem interface accepted the PDU (the outcome is still to come).
bool sendSmsPart(const QString &number, const QString &text, const QString &smsc);
