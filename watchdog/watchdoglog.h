#pragma once

#include <QFile>
#include <QString>

// The watchdog's own log: one line per event, "yyyy-MM-dd HH:mm:ss", a tab, the message.
// Only ever appended to, and flushed at every line so that nothing is lost when the watchdog
// is ended from outside.
class WatchdogLog
{
public:
    // "VesperaWatchdog.log" in the application-data folder.
    static QString defaultPath();

    // Creates a missing folder and opens the file for appending; false when it cannot.
    bool open(const QString &path);
    bool isOpen() const { return file.isOpen(); }
    QString path() const { return file.fileName(); }

    // Writes the message to the debug output and, while the file is open, appends its line.
    void write(const QString &message);
    void close();

private:
    QFile file;
};
