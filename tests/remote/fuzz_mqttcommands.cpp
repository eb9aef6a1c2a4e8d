#include "remote/mqttcommands.h"

#include <cstddef>
#include <cstdint>

// Any payload, decoded as the worker decodes it, against a station that permits everything and
// one that permits nothing: no crash, and a decision always has a reply unless it names a file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString command = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    mqttcommands::StationFacts open;
    open.editionType = QStringLiteral("R+");
    open.recorderRunning = true;
    open.micTestEnabled = true;
    open.recorderRunsMicTest = true;
    open.backupDrivePresent = true;
    open.backupDriveFreeGiB = 100;
    const mqttcommands::StationFacts closed;
    for (const mqttcommands::StationFacts &facts : {open, closed}) {
        const mqttcommands::Decision d = mqttcommands::decide(command, facts);
        if (d.texts.reply.isEmpty() && d.fileName.isEmpty())
            __builtin_trap();
        if (d.keyword == mqttcommands::Keyword::MonitoringSet && !d.refused && !d.directory.isEmpty() &&
            (d.directory.contains(QLatin1String("/../")) || !d.directory.endsWith(QLatin1Char('/'))))
            __builtin_trap();
    }
    return 0;
}
