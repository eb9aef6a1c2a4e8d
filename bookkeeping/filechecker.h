#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

// Watches one new recording until it has settled: non-zero size, unchanged for one look
// (100 ms) and openable. Deletes itself after its report.
class FileChecker : public QObject
{
    Q_OBJECT

public:
    // A file that is still not settled after this long is given up.
    static constexpr qint64 GiveUpAfterMs = 60LL * 60 * 1000;

    FileChecker(QString filename, int channel, qint64 giveUpAfterMs = GiveUpAfterMs);

    static constexpr int LookIntervalMs = 100;

signals:
    void fileWritingFinished(QString filename, int channel);
    // The file vanished or never settled; no written report follows.
    void fileCheckAbandoned(QString filename, int channel, QString reason);

private slots:
    void checkFile();

private:
    QString filename;
    int channel;
    qint64 lastSize;
    qint64 giveUpAfterMs;
    QElapsedTimer age;
};
