#pragma once

#include <QString>

// Where a station's local sockets live. A bare socket name would land in TMPDIR, so programs
// of one station started with different TMPDIRs would miss each other and two stations on one
// machine would share one name. Each socket is instead an absolute path that follows from the
// station root and the user alone.
namespace StationSockets {

// The socket called `name` of the station at stationRoot for the current user: in the user's
// own folder below the station root, or, where that path is too long for a socket address, in
// /tmp/vespera-<user id>-<hash of the user and the absolute root>/. No environment variable
// changes it.
QString path(const QString &stationRoot, const QString &name);

// Creates the folder of that socket, for the user alone; false when it cannot be made or is not
// a folder of the user's own (a link, or another user's).
bool prepareFolder(const QString &socketPath);

} // namespace StationSockets
