/*
 * Turns the text fields of a charger's frame into numbers and readable texts. valuesFrom walks the
 * handler's table once, scales the numbers to the units of ChargerValues and hands charge state,
 * off reason and error code to three lookup functions. These keep no state and depend only on the
 * string they are given. A field absent from the table stays at the struct's default, NaN or
 * empty.
 */
#include "devices/chargervalues.h"

#include "devices/vedirectframehandler.h"

namespace vedirect {

namespace {

// The charger's usual decimal numbers; an unparsable text reads as 0.
float number(const QString &text)
{
    // toFloat expects a point as decimal separator whatever the system's locale, so the same field
    // gives the same number on every machine.
    return text.toFloat();
}

} // namespace

QString chargeStateText(const QString &value)
{
    // The number is read as decimal, so "3" gives "Bulk". BatteryTabForm::setData compares the
    // result with "Off" and "Fault" to choose its second text, so those two spellings must stay
    // the same in both places.
    switch (value.toInt()) {
    case 0:
        return QStringLiteral("Off");
    case 2:
        return QStringLiteral("Fault");
    case 3:
        return QStringLiteral("Bulk");
    case 4:
        return QStringLiteral("Absorption");
    case 5:
        return QStringLiteral("Float");
    case 7:
        return QStringLiteral("Equalize");
    case 245:
        return QStringLiteral("Starting-up");
    case 247:
        return QStringLiteral("Auto equalize");
    case 252:
        return QStringLiteral("External Control");
    default:
        return QString();
    }
}

QString offReasonText(const QString &value)
{
    // A plain table, never destroyed: the charger thread may still read it while the process ends.
    static constexpr struct
    {
        const char *code;
        const char *text;
    } texts[] = {
        {"0X00000001", "No input power"},
        {"0X00000002", "Switched off (power switch)"},
        {"0X00000004", "witched off (device mode register)"},
        {"0X00000008", "Remote input"},
        {"0X00000010", "Protection active"},
        {"0X00000020", "Paygo"},
        {"0X00000040", "BMS"},
        {"0X00000080", "Engine shutdown detection"},
        {"0X00000100", "Analysing input voltage"},
    };
    // Upper case also changes the x of the prefix, so the table has to be written with 0X:
    // "0x00000001" becomes "0X00000001" and matches, while an entry in lower case would never be
    // found.
    const QString code = value.toUpper();
    for (const auto &entry : texts) {
        // The whole string has to match, leading zeros included. A value with two bits set, such
        // as 0x00000003, equals no entry and gives an empty text.
        if (code == QLatin1String(entry.code))
            return QString::fromLatin1(entry.text);
    }
    return QString();
}

QString errorText(const QString &value)
{
    // A number without a case, for example 1, gives an empty string, so the number itself is not
    // passed on.
    switch (value.toInt()) {
    case 0:
        return QStringLiteral("No error");
    case 2:
        return QStringLiteral("Battery voltage too high");
    case 17:
        return QStringLiteral("Charger temperature too high");
    case 18:
        return QStringLiteral("Charger over current");
    case 19:
        return QStringLiteral("Charger current reversed");
    case 20:
        return QStringLiteral("Bulk time limit exceeded");
    case 21:
        return QStringLiteral("Current sensor issue (sensor bias/sensor broken)");
    case 26:
        return QStringLiteral("Terminals overheated");
    case 28:
        return QStringLiteral("Converter issue (dual converter models only)");
    case 33:
        return QStringLiteral("Input voltage too high (solar panel");
    case 34:
        return QStringLiteral("Input current too high (solar panel");
    case 38:
        return QStringLiteral("Input shutdown (due to excessive battery voltage)");
    case 39:
        return QStringLiteral("Input shutdown (due to current flow during off mode)");
    case 65:
        return QStringLiteral("Lost communication with one of devices");
    case 66:
        return QStringLiteral("Synchronised charging device configuration issue");
    case 67:
        return QStringLiteral("BMS connection lost");
    case 68:
        return QStringLiteral("Network misconfigured");
    case 116:
        return QStringLiteral("Factory calibration data lost");
    case 117:
        return QStringLiteral("Invalid/incompatible firmware");
    case 119:
        return QStringLiteral("User settings invalid");
    default:
        return QString();
    }
}

ChargerValues valuesFrom(const VeDirectFrameHandler &handler)
{
    ChargerValues v;
    for (int i = 0; i < handler.fieldCount(); ++i) {
        const QString name = handler.fieldName(i);
        const QString value = handler.fieldValue(i);
        // Names must match exactly, case included; others are passed over, and a name that occurs
        // twice leaves its last value. Voltages and currents arrive in thousandths, so "12800"
        // becomes 12.8 V. PPV, H21 and H23 are whole watts already. The yields H20 and H22 come in
        // steps of ten watt-hours: "57" becomes 570 Wh.
        if (name == QLatin1String("V"))
            v.V = number(value) / 1000;
        else if (name == QLatin1String("I"))
            v.I = number(value) / 1000;
        else if (name == QLatin1String("VPV"))
            v.VPV = number(value) / 1000;
        else if (name == QLatin1String("PPV"))
            v.PPV = number(value);
        else if (name == QLatin1String("CS"))
            v.CS = chargeStateText(value);
        else if (name == QLatin1String("OR"))
            v.OR = offReasonText(value);
        else if (name == QLatin1String("ERR"))
            v.ERR = errorText(value);
        else if (name == QLatin1String("LOAD"))
            v.LOAD = value;
        else if (name == QLatin1String("IL"))
            v.IL = number(value) / 1000;
        else if (name == QLatin1String("H21"))
            v.MPT = number(value);
        else if (name == QLatin1String("H20"))
            v.YT = number(value) * 10;
        else if (name == QLatin1String("H23"))
            v.MPY = number(value);
        else if (name == QLatin1String("H22"))
            v.YY = number(value) * 10;
    }
    return v;
}

} // namespace vedirect
