#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

class QLocalServer;

// Whether a program's main window takes its messages. Here the program's GUI thread answers
// pings on a local socket named after the station, which a watchdog of the same station asks;
// a program that is stopped or busy in its GUI thread leaves the ping unanswered.
namespace winsys {

enum class WindowResponse
{
    NotFound,   // no main window of that process answers the station's socket
    Responding, // the GUI thread answered in time
    Hung,       // the socket took the ping, but no answer came in time
};

// The local socket of the station's main window (an absolute path, see StationSockets).
QString heartbeatName(const QString &stationRoot);

// Serves the pings in the thread that owns it (the GUI thread). Only the user's own processes
// may connect.
class MainWindowHeartbeat : public QObject
{
    Q_OBJECT

public:
    explicit MainWindowHeartbeat(QObject *parent = nullptr);
    ~MainWindowHeartbeat() override;

    // Takes over the station's socket name; a name left behind by a program that died is
    // removed first (the run guard keeps a second program of the station from getting here).
    bool listen(const QString &stationRoot);
    // Why listen failed: the socket's folder that cannot be used, or the server's error.
    QString errorString() const;
    // Stops answering and removes the socket.
    void close();

private:
    void answer();

    QLocalServer *server;
    QString problem;
};

// Pings the station's main window and waits at most timeoutMs for the answer; an answer from
// another process than processId means that process has no main window.
WindowResponse probeMainWindow(quint32 processId, const QString &stationRoot, int timeoutMs);

} // namespace winsys
