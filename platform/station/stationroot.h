#pragma once

#include <QString>

// The folder that stands for the station's drives and simulated devices.
// VESPERA_STATION_ROOT wins; else ~/.local/share/vespera-station. Always an absolute path.
namespace StationRoot {

QString path();

// Makes VESPERA_STATION_ROOT absolute in this process's environment, against the folder the
// program was started in. Each program calls it first thing, so that its sockets, locks and
// identity, and the programs it starts, all name the same root.
void resolveAtStart();

// True unless VESPERA_SIMULATION is "0": simulated devices stand in for missing real ones.
bool simulationEnabled();

// Creates a missing station root: drive folders C/ and D/ and the device state of a new
// station (IO-Warrior of edition R+, one single-channel UltraSoundGate). binDir is the folder
// of the running program, where the recorder stand-in lives. Existing state is left alone.
// A new station also gets the installed-programs file with the entries "RECORDER USGH" for
// the recorder stand-in and "Vespera" for the program, both in binDir. Returns false when the
// folder cannot be created.
bool prepare(const QString &binDir);

// The uninstall entries of the station's installed programs (format in
// platform/winsys/installedprograms.h).
QString installedProgramsFile();

// The simulated modem's USSD answers ("code<TAB>answer" per line) below rootPath, or below the
// station root when rootPath is empty; prepare() writes the default table into a new station.
QString ussdAnswerTableFile(const QString &rootPath = QString());
QString defaultUssdAnswers();

} // namespace StationRoot
