#pragma once

#include <QString>

// Where a station's local sockets live. A bare socket name would land in TMPDIR, so programs
// of one station started with different TMPDIRs would miss each other and two stations on one
// machine would share one name. Each socket is instead an absolute path that follows from the
// station root and the user alone.
namespace StationSockets {

// The socket called `name` of the station at stationRoot for the current user: in the user's
// own folder below the station root, or, where that path is too long for a socket address, in a
// folder named after the hash of the user and the real root in a place only the user can
// create it: /run/user/<user id>/vespera-<hash>/, else ~/.vespera-sockets-<hash>/ (with a
// second name when that one is taken by something else), and only where the user has neither,
// /tmp/vespera-<user id>-<hash>/. No environment variable changes it, and every name of the
// station (a link to it, its target) gives the same path.
QString path(const QString &stationRoot, const QString &name);

// Creates the folder of that socket, for the user alone; false when it cannot be made or is not
// a folder of the user's own (a link, or another user's), with the reason in problem.
bool prepareFolder(const QString &socketPath, QString *problem = nullptr);
// Why the folder of that socket cannot be used, without changing anything; empty when it can
// (also when it does not exist yet).
QString folderProblem(const QString &socketPath);

// When the station ends: its socket folder outside the station root, if it has one, goes with
// the sockets no program answers on any more. A socket that still answers keeps it, and the
// folder in the station root stays.
void releaseFolder(const QString &stationRoot);

} // namespace StationSockets
