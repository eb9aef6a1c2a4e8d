/*
 * Gives typed reads and writes of single INI keys on top of privateprofile, and appends text to
 * logs. Strings, integers and reals pass through the same string functions, so a default is turned
 * into text, handed down and parsed back like a stored value. Log appending bypasses the profile
 * functions and goes straight to the disk, so an open write batch does not delay it.
 */
#include "platform/ini/inifiles.h"

#include "platform/files/checkedsave.h"
#include "platform/ini/privateprofile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

// Defined in privateprofile.cpp, so that both files log under the same category.
Q_DECLARE_LOGGING_CATEGORY(lcPlatformIni)

namespace {

// readString keeps one place for a terminator, so a value comes back with at most 2047 characters.
constexpr int readBufferChars = 2048;

QString toBackslashes(QString text)
{
    return text.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString toSlashes(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Rounds on the way to the file: 0.1234567 is stored as 0.123457, and 0.0000001 as 0.000000. A
// default passes through here too, so it comes back rounded the same way.
QString sixDecimals(double value)
{
    return QString::number(value, 'f', 6);
}

// True does not mean that every file took the value. Within a batch it means only that a file
// holds the change in memory; a failure when the batch ends is not told here.
bool writeToAll(const QStringList &files, const QString &section, const QString &key, const QString &value)
{
    bool anyWritten = false;
    for (const QString &file : files) {
        if (privateprofile::writeString(section, key, value, toBackslashes(file)))
            anyWritten = true;
    }
    return anyWritten;
}

} // namespace

QString readIniString(QString file, QString section, QString key, QString defaultValue)
{
    return toSlashes(privateprofile::readString(section, key, toBackslashes(defaultValue),
                                                toBackslashes(file), readBufferChars));
}

int readIniInt(QString file, QString section, QString key, int defaultValue)
{
    const QString text = privateprofile::readString(section, key, QString::number(defaultValue),
                                                    toBackslashes(file), readBufferChars);
    return text.toInt(nullptr, 10);
}

double readIniDouble(QString file, QString section, QString key, double defaultValue)
{
    const QString text = privateprofile::readString(section, key, sixDecimals(defaultValue),
                                                    toBackslashes(file), readBufferChars);
    return text.toDouble();
}

bool writeIniString(QStringList files, QString section, QString key, QString value)
{
    return writeToAll(files, section, key, toBackslashes(value));
}

bool writeIniInt(QStringList files, QString section, QString key, int value)
{
    return writeToAll(files, section, key, QString::number(value));
}

bool writeIniDouble(QStringList files, QString section, QString key, double value)
{
    return writeToAll(files, section, key, sixDecimals(value));
}

bool appendTextFile(QString path, QString text, QString header)
{
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());

    if (!info.exists()) {
        // A new log appears whole, header and first line, or not at all.
        CheckedSave file(path);
        if (!file.open()) {
            qCDebug(lcPlatformIni) << "File to write could not be opened";
            return false;
        }
        if (!file.write((header + text).toUtf8()) || !file.commit()) {
            qCDebug(lcPlatformIni) << "File to write could not be written";
            return false;
        }
        qCDebug(lcPlatformIni) << "File written";
        return true;
    }

    QFile file(path);
    // Unbuffered: a write the disk refuses leaves nothing behind that a later flush could add.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        qCDebug(lcPlatformIni) << "File to write could not be opened";
        return false;
    }
    // The size before the write is the length to go back to if only part of the text gets written.
    const qint64 before = file.size();
    // One write per text, so that a reader or a killed writer never sees half a line.
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // A partly written line is taken back: the log keeps its old content.
        file.resize(before);
        qCDebug(lcPlatformIni) << "File to write could not be written";
        return false;
    }
    file.close();
    qCDebug(lcPlatformIni) << "File written";
    return true;
}
