#pragma once

// The ways the program starts another one, for tests that look at what such a child holds.
#include "platform/winsys/childprocess.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>

#include <csignal>

namespace testchildren {

enum class Start
{
    Bound,     // dies with us (the recorder)
    Outliving, // our child that outlives us (the watchdog from the window)
    Detached,  // nobody's child of ours (the serial simulation, the watchdog's restart)
};

inline QString name(Start start)
{
    switch (start) {
    case Start::Bound:
        return QStringLiteral("bound");
    case Start::Outliving:
        return QStringLiteral("outliving");
    case Start::Detached:
        return QStringLiteral("detached");
    }
    return QString();
}

// A program started one way; ended when it goes.
class Child
{
public:
    Child(Start start, const QString &program, const QStringList &arguments,
          const QString &workingDirectory = QString())
    {
        if (start == Start::Detached) {
            ChildProcess detached;
            detached.setProgram(program);
            detached.setArguments(arguments);
            detached.setWorkingDirectory(workingDirectory);
            qint64 id = 0;
            if (detached.startDetached(&id))
                m_pid = id;
            return;
        }
        m_process.reset(start == Start::Bound ? new BoundChildProcess : new ChildProcess);
        m_process->setWorkingDirectory(workingDirectory);
        m_process->start(program, arguments);
        if (m_process->waitForStarted(30000))
            m_pid = m_process->processId();
    }
    ~Child()
    {
        if (m_process) {
            m_process->kill();
            m_process->waitForFinished(30000);
        } else if (m_pid > 0) {
            ::kill(pid_t(m_pid), SIGKILL);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // The running program's id, -1 when it did not start.
    qint64 pid() const { return m_pid; }
    QString pidText() const { return QString::number(m_pid); }

private:
    std::unique_ptr<ChildProcess> m_process;
    qint64 m_pid = -1;
};

} // namespace testchildren

Q_DECLARE_METATYPE(testchildren::Start)
