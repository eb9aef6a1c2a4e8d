#pragma once

#include <QProcess>

// A program started by this one that must not outlive it: on Linux the child gets the
// parent-death signal (SIGKILL), so a killed or crashed parent leaves no child running. A
// parent that is already gone when the child starts ends the child at once.
class BoundChildProcess : public QProcess
{
    Q_OBJECT

public:
    explicit BoundChildProcess(QObject *parent = nullptr);

protected:
    void setupChildProcess() override;

private:
    qint64 m_parentPid;
};
