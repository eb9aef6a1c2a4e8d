#pragma once

#include <QObject>
#include <QString>

class QTimer;
class RoutineClock;

// What the portal scheduling reads from and asks of the main window.
class RoostScheduleHost
{
public:
    virtual ~RoostScheduleHost();
    virtual bool online() const = 0;
    virtual int roostMode() const = 0; // 0 off, 1 continuous, 2 daily
    virtual void writeLog(const QString &text) = 0;
    virtual void writeRemoteLog(const QString &text) = 0;
    // Collects the status record and hands it to the status worker.
    virtual void sendStatus() = 0;
    // Asks the command worker to poll the command cell.
    virtual void sendCommandPoll() = 0;
    virtual void setStatusLabel(const QString &text, const QString &styleSheet) = 0;
    // The time of the last successful status run, as the information tab shows it.
    virtual void setLastUpdate(const QString &timeText) = 0;
    virtual void showStatusBar(const QString &text) = 0;
};

// When the station talks to the portal: the command poll every 10 s and the status every 55 s in
// continuous mode, one status 90 s after a switch to daily mode (the daily run itself comes from
// the periodic routine), and the outcome of both workers. Status runs and polls count their
// failures in a row each on their own: a poll that reaches the database says nothing about the
// status runs, so it never hides their failures. A poll is not asked for while the previous one
// still waits for its outcome.
class RoostSchedule : public QObject
{
    Q_OBJECT

public:
    static constexpr int commandIntervalMs = 10000;
    static constexpr int statusIntervalMs = 55000;
    static constexpr int dailyFirstRunMs = 90000;
    // From this many failures in a row on, the tab and the status bar show the failure.
    static constexpr int shownFailure = 7;

    RoostSchedule(RoutineClock &clock, RoostScheduleHost &host, QObject *parent = nullptr);

    QTimer *commandTimer() const { return m_commandTimer; }
    QTimer *statusTimer() const { return m_statusTimer; }
    int statusErrorCount() const { return m_statusErrors; }
    int commandErrorCount() const { return m_commandErrors; }
    // Starts the command-poll timer, which runs for the program's whole life.
    void start();

public slots:
    void modeChanged(int mode);
    void remoteTimeout();
    void statusTimeout();
    void statusSucceeded(const QString &timeText);
    void commandSucceeded();
    // The status worker, respectively the command worker, reported a failed run.
    void statusFailed(const QString &message);
    void commandFailed(const QString &message);
    // The status worker left a line of a local log out of its table for good: told in the remote
    // log and the status bar, and on the tab until a later run succeeds without one.
    void rowRefused(const QString &message);

private:
    RoutineClock &m_clock;
    RoostScheduleHost &m_host;
    QTimer *m_commandTimer;
    QTimer *m_statusTimer;
    void failed(int &count, const QString &message);

    int m_statusErrors = 0;
    int m_commandErrors = 0;
    // A poll was asked for and its outcome has not come back: while the server hangs, each poll
    // waits for its time-out, and new ones would only queue up behind it.
    bool m_pollWaiting = false;
    // The last line refused in the status run under way.
    QString m_refusal;
};
