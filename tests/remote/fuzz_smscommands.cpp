#include "remote/smscommands.h"

#include <cstddef>
#include <cstdint>

// Any SMS text from anyone: no crash; a recognised command never reaches the executor with
// a parameter phrase but no closing "!".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const std::optional<QString> command = smscommands::recognize(text);
    if (command) {
        if (command->startsWith(QLatin1String("send ussd ")) && !text.endsWith(QLatin1Char('!')))
            __builtin_trap();
        if (command->startsWith(QLatin1String("set calibration ")))
            smscommands::parseCalibration(*command, false);
    }
    smscommands::isValidUssdCode(text);
    smscommands::isSecurityNumber(text, text);
    return 0;
}
