// Writes the ten default recorder configurations into the folder given.
#include "monitoring/recorderconfig.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: make_recorder_defaults FOLDER\n");
        return 2;
    }
    if (!writeDefaultRecorderConfigs(args.at(1))) {
        std::fprintf(stderr, "make_recorder_defaults: cannot write into %s\n", qPrintable(args.at(1)));
        return 1;
    }
    return 0;
}
