// What the plot benchmarks share: a busy station's four channel folders "ch1" to "ch4" of empty
// recordings that carry their creation time, written once per run into $VESPERA_BENCH_DIR
// (default: the temporary folder), and the plain listing the plots are measured against.
#pragma once

#include "bench/benchmain.h"
#include "platform/files/filetimes.h"

#include <QApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace recordingstation {

inline QTemporaryDir &folder()
{
    static QTemporaryDir dir(benchFolderTemplate());
    return dir;
}

inline QString base()
{
    return folder().path() + QLatin1Char('/');
}

inline QString channelFolder(int k)
{
    return base() + QStringLiteral("ch%1/").arg(k);
}

inline QStringList channelFolders()
{
    return {channelFolder(1), channelFolder(2), channelFolder(3), channelFolder(4)};
}

// One empty file with its creation time recorded, as the recorder's files carry it here.
inline bool writeRecording(const QString &path, qint64 createdMs)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool recorded = filetimes::recordCreationTime(fd, QDateTime::fromMSecsSinceEpoch(createdMs));
    return ::close(fd) == 0 && recorded;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The anchor: listing the four folders and reading every file's creation time; the files that
// have one.
inline qint64 listWithCreationTimes()
{
    qint64 files = 0;
    for (int k = 1; k <= 4; ++k) {
        QDirIterator it(channelFolder(k), {QStringLiteral("*.WAV"), QStringLiteral("*.wav")}, QDir::Files);
        while (it.hasNext()) {
            it.next();
            files += filetimes::creationTime(it.fileInfo()).isValid();
        }
    }
    return files;
}

// main of a plot benchmark: widgets without a display unless one is asked for, and no debug
// lines timed with the plots.
inline int runPlotBenchmarks(int argc, char **argv, const std::function<void()> &checkAgreement)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.*.debug=false"));
    return runCheckedBenchmarks(argc, argv, checkAgreement);
}

} // namespace recordingstation
