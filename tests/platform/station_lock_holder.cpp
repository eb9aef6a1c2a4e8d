// Holds a station's lock file as a writer stopped inside its write does: takes
// "<station root>/station.ini.lock", says "held" on stdout, and stops itself until it is ended.
#include <QCoreApplication>
#include <QFile>
#include <QLockFile>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: station_lock_holder <station root>\n");
        return 2;
    }
    QLockFile lock(QFile::decodeName(argv[1]) + QStringLiteral("/station.ini.lock"));
    if (!lock.tryLock(30000)) {
        std::fprintf(stderr, "station_lock_holder: the lock is not to be had\n");
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::raise(SIGSTOP);
    return 0;
}
