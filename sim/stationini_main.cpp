// A tester's edit of a station's station.ini while Vespera runs:
//
//   vespera_station_ini <station root> [key=value ...] [--remove key ...]
//
// The changes go through Vespera's own write of the file (StationState) under the same lock, all
// of one call in one write, so neither side loses a change of the other. Exit status 0 when the
// file is written, 1 when the write is refused (the reason on stderr), 2 for a wrong call.

#include "platform/station/stationstate.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

int usage(const QString &problem)
{
    std::fprintf(
        stderr,
        "vespera_station_ini: %s\n"
        "usage: vespera_station_ini <station root> [group/name=value ...] [--remove group[/name] ...]"
        " (group and name of letters, digits, '_', '-' and '.'; values in UTF-8)\n",
        qPrintable(problem));
    return 2;
}

// A key the file keeps as written: the settings would take an empty part for none, and a line
// "=5" under [General] could not be removed again.
bool acceptedKey(const QString &key, bool groupAlone)
{
    static const QRegularExpression entry(QStringLiteral("\\A[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+\\z"));
    static const QRegularExpression group(QStringLiteral("\\A[A-Za-z0-9_.-]+\\z"));
    return entry.match(key).hasMatch() || (groupAlone && group.match(key).hasMatch());
}

// Arguments decoded by the locale's codec lose bytes that are not UTF-8 without a word.
bool utf8(const QByteArray &bytes, QString *text)
{
    *text = QString::fromUtf8(bytes);
    return text->toUtf8() == bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return usage(QStringLiteral("no station root"));
    const QString root = QFile::decodeName(argv[1]);
    if (!QFileInfo(root).isDir())
        return usage(QStringLiteral("the station root is no folder"));

    QStringList args;
    for (int i = 2; i < argc; ++i) {
        QString arg;
        if (!utf8(argv[i], &arg))
            return usage(QStringLiteral("argument %1 is not UTF-8").arg(i - 1));
        args << arg;
    }
    QList<QPair<QString, QVariant>> values;
    QStringList removals;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--remove")) {
            if (++i == args.size() || args.at(i).isEmpty())
                return usage(QStringLiteral("--remove without a key"));
            if (!acceptedKey(args.at(i), true))
                return usage(QStringLiteral("--remove %1: not a key or group").arg(args.at(i)));
            removals << args.at(i);
            continue;
        }
        const int equals = arg.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return usage(QStringLiteral("a change is key=value or --remove key"));
        const QString key = arg.left(equals);
        if (!acceptedKey(key, false))
            return usage(QStringLiteral("%1: not a key (group/name)").arg(key));
        values.append({key, arg.mid(equals + 1)});
    }
    if (values.isEmpty() && removals.isEmpty())
        return usage(QStringLiteral("no change"));

    // A refused write is told once, here, rather than also as the station state's warning; Qt's
    // notes on the lock file while it is waited for are no outcome.
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.station.warning=false\ndefault.info=false"));
    StationState::setFailureReport(&app, [](const QString &line) {
        std::fprintf(stderr, "vespera_station_ini: %s\n", qPrintable(line));
    });
    const bool written = StationState(root).setValues(values, removals);
    StationState::clearFailureReport(&app);
    return written ? 0 : 1;
}
