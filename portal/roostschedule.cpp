/*
 * Drives the contact with the portal by two timers and turns the outcome of the status and command
 * workers into log lines, labels and error counts. The timer slots only ask the host for work; the
 * answer comes back through the succeeded and failed slots. One of them must follow each poll,
 * because m_pollWaiting holds back the next poll until then. The text of a refused row is kept in
 * m_refusal until the outcome of the status run.
 */
#include "portal/roostschedule.h"

#include "app/settings/periodicroutine.h"

#include <QTimer>

namespace {
const QString refusedStyle = QStringLiteral("QLabel { color : orange;}");
} // namespace

RoostScheduleHost::~RoostScheduleHost() = default;

RoostSchedule::RoostSchedule(RoutineClock &clock, RoostScheduleHost &host, QObject *parent)
    : QObject(parent), m_clock(clock), m_host(host), m_commandTimer(new QTimer(this)), m_statusTimer(new QTimer(this))
{
    m_commandTimer->setInterval(commandIntervalMs);
    m_statusTimer->setInterval(statusIntervalMs);
    connect(m_commandTimer, &QTimer::timeout, this, &RoostSchedule::remoteTimeout);
    connect(m_statusTimer, &QTimer::timeout, this, &RoostSchedule::statusTimeout);
}

void RoostSchedule::start()
{
    m_commandTimer->start(commandIntervalMs);
}

void RoostSchedule::modeChanged(int mode)
{
    if (mode == 0) {
        m_statusTimer->stop();
    } else if (mode == 1) {
        m_statusTimer->start(statusIntervalMs);
    } else {
        m_statusTimer->stop();
        // Not cancelled by a later change: the run checks the mode of its moment.
        m_clock.singleShot(dailyFirstRunMs, this, [this] { statusTimeout(); });
    }
}

void RoostSchedule::remoteTimeout()
{
    // The timer goes on ticking in these cases; such a tick is dropped and not made up for later.
    if (!m_host.online() || m_host.roostMode() != 1 || m_pollWaiting)
        return;
    m_host.writeLog(QStringLiteral("Roost Remote"));
    m_pollWaiting = true;
    m_host.sendCommandPoll();
}

void RoostSchedule::statusTimeout()
{
    const int mode = m_host.roostMode();
    if (!m_host.online() || (mode != 1 && mode != 2))
        return;
    m_host.writeLog(QStringLiteral("Roost Status"));
    m_host.sendStatus();
}

void RoostSchedule::statusSucceeded(const QString &timeText)
{
    // A run can succeed although a row was refused: the label then shows the time with the refusal
    // behind it, in orange. Clearing the text afterwards lets the next run without one turn the
    // label green.
    if (m_refusal.isEmpty())
        m_host.setStatusLabel(timeText + QLatin1Char('\t'),
                              QStringLiteral("QLabel { color : rgb(122,184,0);}"));
    else
        m_host.setStatusLabel(timeText + QLatin1Char('\t') + m_refusal, refusedStyle);
    m_refusal.clear();
    m_host.setLastUpdate(timeText);
    m_statusErrors = 0;
}

void RoostSchedule::commandSucceeded()
{
    m_pollWaiting = false;
    m_commandErrors = 0;
}

void RoostSchedule::statusFailed(const QString &message)
{
    // Otherwise the failed run's refusal would turn up behind the time of a later successful run.
    m_refusal.clear();
    failed(m_statusErrors, message);
}

void RoostSchedule::rowRefused(const QString &message)
{
    m_host.writeRemoteLog(message);
    m_host.showStatusBar(message);
    m_host.setStatusLabel(message, refusedStyle);
    m_refusal = message;
}

void RoostSchedule::commandFailed(const QString &message)
{
    m_pollWaiting = false;
    failed(m_commandErrors, message);
}

void RoostSchedule::failed(int &count, const QString &message)
{
    m_host.writeLog(message);
    // count holds the failures before this one: with shownFailure 7 the sixth in a row sees 5 > 5
    // and is only logged, the seventh sees 6 > 5 and is shown.
    if (count > shownFailure - 2) {
        m_host.setStatusLabel(message, QStringLiteral("QLabel { color : red;}"));
        m_host.showStatusBar(message);
    }
    ++count;
}
