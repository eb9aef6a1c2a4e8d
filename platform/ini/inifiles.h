#pragma once

#include "platform/ini/privateprofile.h"

#include <QString>
#include <QStringList>

// The program's one way to read and write single INI keys and to append to text logs.
// Paths inside the program use "/"; here they become "\" for the profile functions, and "\"
// in values read comes back as "/". Numbers travel as text: integers in decimal, reals with
// six decimals.

QString readIniString(QString file, QString section, QString key, QString defaultValue);
// A stored text that is not a decimal 32-bit integer gives 0, not the default.
int readIniInt(QString file, QString section, QString key, int defaultValue);
// A stored text that is not a number gives 0.0, not the default.
double readIniDouble(QString file, QString section, QString key, double defaultValue);

// Each writes the key into every file of the list (a failure does not stop the others) and
// returns true when at least one file was written.
bool writeIniString(QStringList files, QString section, QString key, QString value);
bool writeIniInt(QStringList files, QString section, QString key, int value);
bool writeIniDouble(QStringList files, QString section, QString key, double value);

// Open for the duration of one user action: the writers above then replace each file once,
// when the outermost batch ends, instead of once per key (see privateprofile::Batch).
using IniWriteBatch = privateprofile::Batch;

// Appends text to a log file, creating its folders; a new file first gets the header.
// Neither text nor header is terminated here. False when the text could not be appended; the
// file then keeps its old content.
bool appendTextFile(QString path, QString text, QString header);
