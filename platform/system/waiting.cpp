/*
 * Holds a wait that keeps handling events, a process-wide flag for the end of the program and a
 * search for the first number in a text. The wait does not look at the flag, so it runs its full
 * time even after the flag is set.
 */
#include "platform/system/waiting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QThread>

#include <atomic>

void delay(int milliseconds)
{
    // Zero or a negative time expires at once: the loop is not entered and no events are handled.
    const QDeadlineTimer deadline(qMax(0, milliseconds), Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        const int left = int(qMin<qint64>(deadline.remainingTime(), 100));
        QCoreApplication::processEvents(QEventLoop::AllEvents, left);
        // processEvents returns at once when nothing is pending; sleep a little then.
        if (!deadline.hasExpired())
            QThread::msleep(qMin<qint64>(deadline.remainingTime(), 2));
    }
}

namespace {
std::atomic<bool> programEnd{false};
} // namespace

void requestProgramEnd()
{
    programEnd = true;
}

bool programEndRequested()
{
    return programEnd;
}

QString extractFirstNumber(const QString &text)
{
    QString copy = text;
    // A thousands separator becomes a second point: "1,234.5" turns into "1.234.5", which does not
    // parse and is passed over.
    copy.replace(QLatin1Char(','), QLatin1Char('.'));
    const QStringList parts = copy.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        bool ok = false;
        const float value = part.toFloat(&ok);
        if (ok)
            return QString::number(double(value), 'g', 6);
    }
    return QStringLiteral("N/A");
}
