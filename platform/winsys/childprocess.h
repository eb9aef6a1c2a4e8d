#pragma once

#include <QProcess>

class QUrl;

// Every program this one starts goes through here: the child inherits none of our descriptors
// beyond the standard three, also not one that another thread (a library's socket) opened a
// moment ago and has not yet marked close-on-exec.

// A program started by this one that may outlive it (the watchdog). startDetached starts one
// that nothing of ours waits for, as QProcess's does.
class ChildProcess : public QProcess
{
    Q_OBJECT

public:
    explicit ChildProcess(QObject *parent = nullptr);

    // As QProcess::startDetached: the program with its arguments, working directory and
    // environment (the channel settings are not used; the child gets our standard streams).
    // False when the program cannot be started.
    bool startDetached(qint64 *pid = nullptr);
    static bool startDetached(const QString &program, const QStringList &arguments = {},
                              const QString &workingDirectory = QString(), qint64 *pid = nullptr);

protected:
    void setupChildProcess() override;
};

// A program started by this one that must not outlive it for long. When the parent dies
// without ending it (killed, crashed), the child gets the close request at once (the
// parent-death signal SIGTERM), so that it can finish the file it writes, and a guard program
// (vespera_childguard beside this one) kills it when it is still there after the grace. A parent
// that is already gone when the child starts ends the child at once.
class BoundChildProcess : public ChildProcess
{
    Q_OBJECT

public:
    static constexpr int defaultDeathGraceMs = 10000;

    explicit BoundChildProcess(QObject *parent = nullptr);
    ~BoundChildProcess() override;

    // For the children started from now on.
    void setDeathGraceMs(int ms) { m_deathGraceMs = ms; }
    int deathGraceMs() const { return m_deathGraceMs; }
    static QString guardProgram();

protected:
    void setupChildProcess() override;

private:
    void startGuard();
    void releaseGuard();

    qint64 m_parentPid;
    int m_deathGraceMs = defaultDeathGraceMs;
    // The write end of the pipe whose end tells the guard that we are gone.
    int m_guardLife = -1;
};

namespace winsys {

// Opens the URL with the desktop's opener, as QDesktopServices::openUrl does, with the opener
// started through this door. True when the opener was started.
bool openWithDesktop(const QUrl &url);

} // namespace winsys
