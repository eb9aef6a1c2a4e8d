#pragma once

#include <QObject>
#include <QString>

// The program log writer, in a thread of its own. It is built with writing switched off, so
// the texts it receives are dropped; switched on, each becomes one line of "log.txt".
class LogThread : public QObject
{
    Q_OBJECT

public:
    // filename empty: "log.txt" in the application-data folder.
    explicit LogThread(const QString &filename = QString());

    void setLogEnabled(bool enabled) { logEnabled = enabled; }
    QString fileName() const { return filename; }

    // The header of a new text log: a rule of 64 "%", the title, a rule, the column line.
    static QString textLogHeader(const QString &title, const QString &columns);

public slots:
    void writeLog(QString logText);
    void write2file(QString filename, QString data, QString initialFileText);

private:
    QString filename;
    QString initialFileText;
    bool logEnabled = false;
    bool failing = false;
};
