#pragma once

#include <QMetaType>

// State of the cellular data connection, as the cellular tab keeps it.
enum WwanState : int {
    WwanConnected = 0,
    WwanDisconnected = 1,
    WwanDisconnecting = 2,
    WwanConnecting = 3,
    WwanError = 4,
    WwanNotAvailable = 5,
};

// State of the status SMS and of the SMS remote control.
enum SmsState : int {
    SmsNotAvailable = 0,
    SmsOn = 1,
    SmsOff = 2,
};

Q_DECLARE_METATYPE(WwanState)
Q_DECLARE_METATYPE(SmsState)
