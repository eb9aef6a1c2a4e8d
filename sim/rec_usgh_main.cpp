// The recorder program of the simulated station (see RecorderStandIn). It ends with 0 on the
// close request (SIGTERM); a hard kill ends it with a signal, as on the real station.
//
// Environment, for tests: VESPERA_REC_INTERVAL_MS, VESPERA_REC_WRITE_MS, VESPERA_REC_AUDIO_MS.
#include "platform/dde/ddeserver.h"
#include "sim/recorderstandin.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2];

void onTerm(int)
{
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &b, 1);
}

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    RecorderStandIn::Timing timing;
    timing.triggerIntervalMs = envInt("VESPERA_REC_INTERVAL_MS", timing.triggerIntervalMs);
    timing.writeDurationMs = envInt("VESPERA_REC_WRITE_MS", timing.writeDurationMs);
    timing.audioMs = envInt("VESPERA_REC_AUDIO_MS", timing.audioMs);
    RecorderStandIn recorder(timing);

    DdeServer server;
    if (!server.listen(QStringLiteral("RECORDER"), QStringLiteral("main"))) {
        std::fprintf(stderr, "rec_usgh: DDE service RECORDER/main is taken: %s\n", qPrintable(server.errorString()));
        return 2;
    }
    QObject::connect(&server, &DdeServer::executeReceived, &recorder, &RecorderStandIn::onCommand);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 3;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char b;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &b, 1);
        app.quit();
    });
    std::signal(SIGTERM, onTerm);
    std::signal(SIGINT, onTerm);

    std::fprintf(stdout, "rec_usgh ready\n");
    std::fflush(stdout);
    return app.exec();
}
