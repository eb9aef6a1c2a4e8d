#pragma once

#include <QByteArray>
#include <QSettings>

// The settings store's file in the INI layout that Qt's own INI format reads and writes (sections
// from the first part of a key, "%XX" escapes in keys, quoted and escaped values, lists split by
// commas, "@ByteArray(...)", "@Variant(...)" and the like for other types; no text codec, so
// characters beyond ASCII are escaped). The store reads and writes it itself because Qt's saver
// does not check its last flush: on a nearly full disk it replaced the file by an empty one and
// reported success. QtCore only.
namespace settingsfile {

// Every key of the file, as Qt's INI reader finds it.
QSettings::SettingsMap parse(const QByteArray &data);
// The file Qt's INI reader reads map from: [General] first, then the other sections by name.
QByteArray serialize(const QSettings::SettingsMap &map);

// The format the store opens its file with: the bytes are flushed and synced to the disk before
// Qt renames its temporary file over the old one, and any failure keeps the old file and sets
// the store's status.
QSettings::Format format();

} // namespace settingsfile
