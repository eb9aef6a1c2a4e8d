// Writes one INI key and stops for good just before the new file replaces the old one, so that
// a test can kill it at that moment.
#include "platform/ini/privateprofile.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: ini_crash_writer FILE VALUE\n");
        return 2;
    }
    const bool ok =
        privateprofile::writeString(QStringLiteral("Configuration"), QStringLiteral("basedir"),
                                    QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[1]), [] {
                                        std::printf("written\n");
                                        std::fflush(stdout);
                                        for (;;)
                                            pause();
                                    });
    return ok ? 0 : 1;
}
