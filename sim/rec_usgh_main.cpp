// The recorder program of the simulated station (see RecorderStandIn). It ends with 0 on the
// close request (SIGTERM); a hard kill ends it with a signal, as on the real station.
//
// Environment, for tests: VESPERA_REC_INTERVAL_MS, VESPERA_REC_WRITE_MS, VESPERA_REC_AUDIO_MS.
// VESPERA_REC_DIE_AT makes it crash (killed by a signal, as a crashing recorder ends) at one
// moment: "launch" (shortly after it started), "close" (on the close request) or the first word
// of a command ("stop", "config", "start", "button2", "alarm_actions"), before the command is
// obeyed. With VESPERA_REC_DIE_ONCE naming a file it crashes only when that file is missing, and
// creates it first, so the recorder started after the crash runs on. VESPERA_REC_CLOSE_MS makes
// it take that long to end after the close request, as a recorder finishing its files does.
#include "platform/dde/ddeserver.h"
#include "platform/station/stationroot.h"
#include "sim/recorderstandin.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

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

// True when the crash asked for by the environment is due at this moment.
bool crashDue(const QString &moment)
{
    const QString at = qEnvironmentVariable("VESPERA_REC_DIE_AT");
    if (at.isEmpty() || at != moment)
        return false;
    const QString once = qEnvironmentVariable("VESPERA_REC_DIE_ONCE");
    if (once.isEmpty())
        return true;
    QFile flag(once);
    if (flag.exists())
        return false;
    return flag.open(QIODevice::WriteOnly);
}

void crash()
{
    std::fprintf(stdout, "rec_usgh: crashing\n");
    std::fflush(stdout);
    ::raise(SIGKILL);
}

} // namespace

int main(int argc, char *argv[])
{
    StationRoot::resolveAtStart();
    QCoreApplication app(argc, argv);

    RecorderStandIn::Timing timing;
    timing.triggerIntervalMs = envInt("VESPERA_REC_INTERVAL_MS", timing.triggerIntervalMs);
    timing.writeDurationMs = envInt("VESPERA_REC_WRITE_MS", timing.writeDurationMs);
    timing.audioMs = envInt("VESPERA_REC_AUDIO_MS", timing.audioMs);
    RecorderStandIn recorder(timing);

    DdeServer server;
    if (!server.listen(QStringLiteral("RECORDER"), QStringLiteral("main"))) {
        std::fprintf(stderr, "rec_usgh: DDE service RECORDER/main not offered: %s\n", qPrintable(server.errorString()));
        return 2;
    }
    QObject::connect(&server, &DdeServer::executeReceived, &recorder, [&recorder](const QString &command) {
        if (crashDue(command.trimmed().section(QLatin1Char(' '), 0, 0)))
            crash();
        recorder.onCommand(command);
    });
    if (crashDue(QStringLiteral("launch")))
        QTimer::singleShot(50, [] { crash(); });

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 3;
    const int closeMs = envInt("VESPERA_REC_CLOSE_MS", 0);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char b;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &b, 1);
        if (crashDue(QStringLiteral("close")))
            crash();
        QTimer::singleShot(closeMs, &app, &QCoreApplication::quit);
    });
    std::signal(SIGTERM, onTerm);
    std::signal(SIGINT, onTerm);

    std::fprintf(stdout, "rec_usgh ready\n");
    std::fflush(stdout);
    return app.exec();
}
