// Runs one backup and kills itself with SIGKILL once a given number of bytes has been written,
// in the middle of a block, as a pulled plug or a killed process would cut it.
#include "bookkeeping/runbackupthread.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: backup_kill_helper BASE/ BACKUP/ BYTES\n");
        return 2;
    }
    const qint64 killAfter = QByteArray(argv[3]).toLongLong();
    qint64 written = 0;
    runBackupThread worker;
    worker.setBlockWriter([&](QFile &target, const char *data, qint64 size) {
        if (written + size > killAfter) {
            const qint64 part = killAfter - written;
            target.write(data, part);
            target.flush();
            std::raise(SIGKILL);
        }
        written += size;
        return target.write(data, size);
    });
    worker.process(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    return 0;
}
