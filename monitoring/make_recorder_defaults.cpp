// Writes the recorder's factory configurations into the folder given, beside the program.
#include "monitoring/recorderdefaults.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_recorder_defaults FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder) || !writeDefaultRecorderConfigs(folder)) {
        std::fprintf(stderr, "cannot write the default configurations into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
