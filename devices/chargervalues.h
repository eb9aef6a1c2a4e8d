#pragma once

#include <QString>
#include <QtNumeric>

class VeDirectFrameHandler;

// The thirteen values of the solar charger, in the units the program shows. Numbers that were
// never received are NaN and texts empty.
struct ChargerValues
{
    float V = qQNaN();   // battery voltage, V
    float I = qQNaN();   // battery current, A
    float VPV = qQNaN(); // panel voltage, V
    float PPV = qQNaN(); // panel power, W
    QString CS;          // charge state text
    QString OR;          // off reason text
    QString ERR;         // error text
    QString LOAD;        // load output state as received
    float IL = qQNaN();  // load current, A
    float MPT = qQNaN(); // maximum power today, W
    float YT = qQNaN();  // yield today, Wh
    float MPY = qQNaN(); // maximum power yesterday, W
    float YY = qQNaN();  // yield yesterday, Wh
};

namespace vedirect {

// The values of every name in the handler's table.
ChargerValues valuesFrom(const VeDirectFrameHandler &handler);

// The texts of the charge state, off reason and error numbers; empty for unknown values.
QString chargeStateText(const QString &value);
QString offReasonText(const QString &value);
QString errorText(const QString &value);

} // namespace vedirect
