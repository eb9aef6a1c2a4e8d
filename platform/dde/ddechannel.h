#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcDde)

// Execute transactions travel over a local socket of the station (VESPERA_STATION_ROOT) whose
// name is derived from service and topic (DDE names are case-insensitive), so a program only
// ever reaches the servers of its own station. On the wire: the command in Latin-1 with one terminating
// NUL. The server acknowledges the conversation with one byte as soon as it accepts it, and each
// command with one more; a conversation it does not acknowledge within the time-out is not open.
namespace DdeChannel {

// An absolute socket path.
QString socketName(const QString &service, const QString &topic);
constexpr char Ack = '\x06';
constexpr int TimeoutMs = 1000;

} // namespace DdeChannel
