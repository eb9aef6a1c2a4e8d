/*
 * Starts and stops the access point and waits a limited time for it to report back. It registers
 * itself as the controller's listener: reports arrive on the platform's threads, wake the waiting
 * start or stop and are passed to SlotHandler. The return value says only whether the platform
 * accepted the call; whether the hotspot really runs is known from the reports. Without a
 * SlotHandler the reports are still logged and still end the wait.
 */
#include "connectivity/wlanexecuter.h"

#include "connectivity/slothandler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

Q_LOGGING_CATEGORY(lcWlan, "vespera.connectivity.hotspot")

namespace {

QString text(const std::wstring &s)
{
    return QString::fromStdWString(s);
}

} // namespace

WlanExecuter::WlanExecuter(SlotHandler *slotHandler, std::shared_ptr<wifidirect::Runtime> runtime)
    : slotHandler(slotHandler), accessPoint(std::move(runtime))
{
    accessPoint.setListener(this);
}

WlanExecuter::~WlanExecuter()
{
    // Taken back before any member goes. The controller does this under the lock its handlers run
    // under, so a report in progress ends first and no later one reaches this object.
    accessPoint.setListener(nullptr);
}

void WlanExecuter::setSsid(const std::wstring &ssid)
{
    accessPoint.setSsid(ssid);
}

void WlanExecuter::setPassphrase(const std::wstring &passphrase)
{
    accessPoint.setPassphrase(passphrase);
}

// False means that the platform refused the call, with the reason in m_lastStartError. True is
// returned after a wait that timed out as well.
bool WlanExecuter::start(Wait wait)
{
    try {
        accessPoint.start();
    } catch (const WlanHostedNetworkException &e) {
        m_lastStartError = QString::fromStdString(e.what());
        qCInfo(lcWlan).noquote() << "Caught Exception: " + m_lastStartError;
        return false;
    }
    m_lastStartError.clear();
    waitForState(wait);
    return true;
}

bool WlanExecuter::stop(Wait wait)
{
    try {
        accessPoint.stop();
    } catch (const WlanHostedNetworkException &e) {
        m_lastStopError = QString::fromStdString(e.what());
        qCInfo(lcWlan).noquote() << "Caught Exception: " + m_lastStopError;
        return false;
    }
    m_lastStopError.clear();
    waitForState(wait);
    return true;
}

// Called from the platform's threads. The event is set before the loop is looked up, while
// waitForState registers its loop before it checks the event again; whichever comes first, the
// wake-up is not lost.
void WlanExecuter::setStateEvent()
{
    stateEvent.set();
    // Held across the posting of quit: the loop lives on the waiting thread's stack, and that
    // thread needs this mutex before it can leave. The call is queued because a quit that came
    // before exec would have no effect.
    std::lock_guard<std::mutex> lock(m_waitMutex);
    if (m_waitLoop)
        QMetaObject::invokeMethod(m_waitLoop, "quit", Qt::QueuedConnection);
}

void WlanExecuter::waitForState(Wait wait)
{
    // Blocking the application's own thread would freeze the window and hold back queued signals,
    // so it runs an event loop instead. Slots can therefore run during the wait, and callers must
    // expect changed state afterwards.
    const bool ownThread = QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
    if (wait == Wait::Block || !ownThread) {
        stateEvent.wait(waitMs);
        return;
    }
    if (stateEvent.tryTake())
        return;
    QEventLoop loop;
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        // A start or stop from inside another one's wait does not wait itself.
        if (m_waitLoop)
            return;
        m_waitLoop = &loop;
    }
    // A setting that came before the loop was known wakes nobody: look once more.
    if (!stateEvent.tryTake()) {
        // Bound to the loop, so the timer's call is dropped if the loop is gone before the time is
        // up.
        QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
        loop.exec();
        // Uses up the setting that ended the loop; left in place, it would end the next wait at
        // once.
        stateEvent.tryTake();
    }
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_waitLoop = nullptr;
}

void WlanExecuter::onPeerConnected(std::wstring remoteHostName)
{
    qCInfo(lcWlan).noquote() << "\nPeer connected: " + text(remoteHostName);
    if (slotHandler)
        slotHandler->logMessage(QStringLiteral("WIFI-Peer connected: ") + text(remoteHostName));
}

void WlanExecuter::onSoftApStarted()
{
    // Asks the controller from inside one of its own handlers, which works because its lock is
    // recursive. The name may be one that the platform chose.
    const QString ssid = text(accessPoint.ssid());
    qCInfo(lcWlan).noquote() << "Soft AP started!";
    qCInfo(lcWlan).noquote() << "Peers can connect to: " + ssid;
    setStateEvent();
    if (slotHandler) {
        slotHandler->logMessage(QStringLiteral("WIFI-Hotspot started - Peers can connect to \"") + ssid +
                                QLatin1Char('"'));
        slotHandler->emitWlanStarted();
    }
}

void WlanExecuter::onSoftApStopped(std::wstring)
{
    qCInfo(lcWlan).noquote() << "Soft AP stopped.";
    setStateEvent();
    if (slotHandler) {
        slotHandler->emitWlanStopped();
        slotHandler->logMessage(QStringLiteral("WIFI-Hotspot stopped"));
    }
}

void WlanExecuter::onSoftApAborted(std::wstring reason)
{
    qCInfo(lcWlan).noquote() << "Soft AP aborted: " + text(reason);
    // An abort ends the wait too: a start that fails later need not run into the time-out.
    setStateEvent();
    if (slotHandler) {
        slotHandler->logMessage(QStringLiteral("Hotspot Error - ") + text(reason));
        slotHandler->emitWlanAdvertisementAborted();
    }
}

// SlotHandler learns of this as a stop, by the same call as in onSoftApStopped; the message itself
// goes to the log only.
void WlanExecuter::onAsyncError(std::wstring message)
{
    qCInfo(lcWlan).noquote() << "\nCaught exception in asynchronous method: " + text(message);
    if (slotHandler)
        slotHandler->emitWlanStopped();
}

void WlanExecuter::logMessage(std::wstring message)
{
    if (slotHandler)
        slotHandler->logMessage(text(message));
}
