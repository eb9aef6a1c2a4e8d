// A tester's edit of a station's station.ini while Vespera runs:
//
//   vespera_station_ini <station root> [key=value ...] [--remove key ...]
//
// The changes go through Vespera's own write of the file (StationState) under the same lock, all
// of one call in one write, so neither side loses a change of the other. Exit status 0 when the
// file is written, 1 when the write is refused (the reason on stderr), 2 for a wrong call.

#include "platform/station/stationstate.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

#include <cstdio>

namespace {

int usage(const char *problem)
{
    std::fprintf(stderr,
                 "vespera_station_ini: %s\n"
                 "usage: vespera_station_ini <station root> [key=value ...] [--remove key ...]\n",
                 problem);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage("no station root");
    const QString root = args.takeFirst();
    if (!QFileInfo(root).isDir())
        return usage("the station root is no folder");

    QList<QPair<QString, QVariant>> values;
    QStringList removals;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--remove")) {
            if (++i == args.size() || args.at(i).isEmpty())
                return usage("--remove without a key");
            removals << args.at(i);
            continue;
        }
        const int equals = arg.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return usage("a change is key=value or --remove key");
        values.append({arg.left(equals), arg.mid(equals + 1)});
    }
    if (values.isEmpty() && removals.isEmpty())
        return usage("no change");

    // A refused write is told once, here, rather than also as the station state's warning.
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.station.warning=false"));
    StationState::setFailureReport(&app, [](const QString &line) {
        std::fprintf(stderr, "vespera_station_ini: %s\n", qPrintable(line));
    });
    const bool written = StationState(root).setValues(values, removals);
    StationState::clearFailureReport(&app);
    return written ? 0 : 1;
}
