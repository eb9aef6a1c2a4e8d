#pragma once

#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QStringList>

// Lists one channel folder for the spectrogram viewer in the loader thread and hands the rows
// over one at a time, each on request, so that a large folder never blocks the GUI.
class InsertTreeWidgetThread : public QObject
{
    Q_OBJECT

public:
    explicit InsertTreeWidgetThread(QObject *parent = nullptr);

    // "dd/MM/yy hh:mm:ss" of the recording's creation time, empty for a missing file; the
    // size in megabytes (bytes / 1024 / 1000) with one decimal, followed by " MB".
    static QString dateText(const QFileInfo &file);
    static QString sizeText(qint64 bytes);

public slots:
    // The folder's WAV files, newest first; sends row 0 when there is one.
    void loadFolderInfo(QString folder);
    // Sends row i, or nothing past the end; a stop forgets the list.
    void getTreeWidgetItem(int i, bool stop);

signals:
    // Sent by every listing before its first row, so that rows of an earlier listing still
    // on their way can be told apart.
    void signalFolderListed();
    void signalGetTreeWidgetItem(int i, QString name, QString date, QString size);

private:
    QString folder;
    // The file names, newest first.
    QStringList files;
};
