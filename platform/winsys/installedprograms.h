#pragma once

#include <QString>

// Uninstall entries of the station's installed programs. They live in one small INI file of
// the station root (StationRoot::installedProgramsFile()), one section per entry:
//
//   [64-bit/RecorderUsgh]
//   DisplayName=RECORDER USGH
//   InstallLocation=/opt/station/bin/
//
// Sections starting with "64-bit/" are the entries of 64-bit programs, searched first, then
// those starting with "32-bit/", each in file order.

// Install folder of the first entry whose display name equals displayName exactly
// (case-sensitive) and that has an install location; empty when none or the file is unreadable.
QString findInstalledProgram(const QString &displayName);
QString findInstalledProgram(const QString &entriesFile, const QString &displayName);
