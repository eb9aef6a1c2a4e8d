#include "app/closerequest.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalSockets[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the socket.
void onCloseSignal(int)
{
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(signalSockets[1], &b, 1);
}

} // namespace

bool CloseRequest::catchSignals()
{
    if (signalSockets[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // The end of the session (a closed terminal, a logged-out desktop) asks for the same end.
    sigaction(SIGHUP, &action, nullptr);
    return true;
}

CloseRequest::CloseRequest(QObject *parent) : QObject(parent)
{
    if (!catchSignals())
        return;
    notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char b;
        [[maybe_unused]] const auto n = ::read(signalSockets[0], &b, 1);
        emit requested();
    });
}

CloseRequest::~CloseRequest()
{
    if (notifier) {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
    }
}
