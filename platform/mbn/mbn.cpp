/*
 * Puts a time limit on modem calls. The handle and manager methods that return an Hr go through
 * timedCall, which runs the work on a private thread pool and waits for its result or the limit.
 * Results travel through shared storage and reach the caller's variables only on success. A
 * running call can use commitCall to claim its effect before the caller gives up; from then on the
 * caller waits for the real outcome. The service behind it all is chosen on first use unless one
 * was installed before.
 */
#include "platform/mbn/mbn.h"

#include "platform/mbn/simulatedmodem.h"
#include "platform/station/stationroot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace mbn {

namespace {

QMutex serviceMutex;
std::shared_ptr<Service> installedService;
// Null is a valid choice, meaning no modem service, so a flag and not the pointer tells whether
// the choice was made. serviceMutex guards both.
bool serviceChosen = false;
// Negative means that the environment has not been consulted yet.
std::atomic<int> timeoutMs{-1};

QThreadPool *callPool()
{
    // A pool of its own: a hung modem call must not take the global pool's threads.
    static QThreadPool *pool = [] {
        // Never deleted: the pool's destructor waits for running calls, so a hung one would hold
        // up the program's exit.
        auto *p = new QThreadPool;
        // Four hung calls fill the pool; later ones queue and may time out without having started.
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return pool;
}

thread_local int blockingWaits = 0;

// The fate leaves Pending once, by an atomic exchange, so either the call or its caller wins and
// both sides see the same result.
enum CallFate { Pending, Committed, Abandoned };

struct CallState
{
    // Released after hr is set, so a waiter that acquires it reads the finished result.
    QSemaphore done;
    Hr hr = Fail;
    // Decided once: the call takes effect, or its caller gives up first.
    std::atomic<int> fate{Pending};
};

// The timedCall that the current call thread runs.
thread_local CallState *runningCall = nullptr;

} // namespace

QString hrText(Hr hr)
{
    // Upper-casing the digits also raises the "x" of the prefix, which is then put back.
    return QStringLiteral("0x%1").arg(hr, 8, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"),
                                                                                      QLatin1String("0x"));
}

std::shared_ptr<Service> service()
{
    QMutexLocker lock(&serviceMutex);
    if (!serviceChosen) {
        serviceChosen = true;
        if (StationRoot::simulationEnabled())
            installedService = std::make_shared<SimulatedModem>(StationRoot::path());
    }
    // The caller's copy keeps its service alive even if installService replaces it meanwhile.
    return installedService;
}

void installService(std::shared_ptr<Service> s)
{
    QMutexLocker lock(&serviceMutex);
    // Installing null counts as a choice too and keeps service() from creating the simulated
    // modem.
    serviceChosen = true;
    installedService = std::move(s);
}

int callTimeoutMs()
{
    int ms = timeoutMs.load();
    if (ms < 0) {
        bool ok = false;
        ms = qEnvironmentVariableIntValue("VESPERA_MBN_TIMEOUT_MS", &ok);
        // An unset, unreadable, zero or negative variable gives ten seconds. The result is stored,
        // so the environment is not read at each call.
        if (!ok || ms <= 0)
            ms = 10000;
        timeoutMs.store(ms);
    }
    return ms;
}

void setCallTimeoutMs(int milliseconds)
{
    // A negative value makes the next callTimeoutMs read the environment again.
    timeoutMs.store(milliseconds);
}

Hr timedCall(std::function<Hr()> call)
{
    return timedCall(std::move(call), -1);
}

Hr timedCall(std::function<Hr()> call, int limitMs)
{
    // Shared with the pool thread, because a call that outlives its caller still writes its result
    // and releases the semaphore.
    auto state = std::make_shared<CallState>();
    callPool()->start([state, call = std::move(call)] {
        // A call that waited behind a hung one past its caller's patience does not start.
        if (state->fate.load() != Abandoned) {
            // Lets commitCall, deep inside the call, find this state without a parameter.
            runningCall = state.get();
            state->hr = call();
            runningCall = nullptr;
        }
        state->done.release();
    });
    const int limit = limitMs < 0 ? callTimeoutMs() : limitMs;
    QElapsedTimer clock;
    clock.start();
    // Events are processed only on the application's thread and only while no BlockingWaits object
    // lives there.
    const bool guiThread =
        blockingWaits == 0 && QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
    // A modem that answers at once is waited for without running other slots meanwhile; only a
    // slow one lets the GUI thread's event loop go on (well within what a user notices).
    if (state->done.tryAcquire(1, qMin(limit, 50)))
        return state->hr;
    bool committed = false;
    // The limit is checked between short waits, so the caller may return slightly after it.
    while (!state->done.tryAcquire(1, guiThread ? 5 : 50)) {
        if (!committed && clock.elapsed() >= limit) {
            int pending = Pending;
            // Giving up does not stop a call that is already running; it only makes a later
            // commitCall return false. If the exchange fails, the call has committed and the wait
            // goes on without a limit.
            if (state->fate.compare_exchange_strong(pending, Abandoned))
                return TimedOut;
            // It has taken effect: its outcome is the caller's to know.
            committed = true;
        }
        // Slots run here, even ones that start another timedCall, so a caller on the GUI thread
        // must expect its own state to change during the wait.
        if (guiThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return state->hr;
}

bool commitCall()
{
    // Outside a timedCall no caller can give up, so the effect may go ahead.
    if (!runningCall)
        return true;
    int pending = Pending;
    // A failed exchange loads the current fate into pending: a repeated commit is still true, an
    // abandoned call gets false and must not take effect.
    return runningCall->fate.compare_exchange_strong(pending, Committed) || pending == Committed;
}

BlockingWaits::BlockingWaits()
{
    // A counter, not a flag, so that nested objects on one thread work; each must end on the
    // thread that created it.
    ++blockingWaits;
}

BlockingWaits::~BlockingWaits()
{
    --blockingWaits;
}

InterfaceHandle::InterfaceHandle(std::shared_ptr<Interface> iface) : m_iface(std::move(iface)) {}

QString InterfaceHandle::interfaceId() const
{
    return m_iface->interfaceId();
}

// Each call copies its results through shared storage, so that a call that times out writes
// nothing into the caller's variables later.
template <typename T, typename F>
static Hr callInto(T &out, F f)
{
    // Starts from the caller's value, which stays unchanged unless the call returns Ok.
    auto result = std::make_shared<T>(out);
    const Hr hr = timedCall([result, f] { return f(*result); });
    if (hr == Ok)
        out = *result;
    return hr;
}

Hr InterfaceHandle::getInterfaceCapability(InterfaceCapability &capability)
{
    // The lambda holds the interface itself, not this handle, which may be gone when a timed-out
    // call finishes.
    auto i = m_iface;
    return callInto(capability, [i](InterfaceCapability &c) { return i->getInterfaceCapability(c); });
}

Hr InterfaceHandle::getSubscriberNumbers(QStringList &numbers)
{
    auto i = m_iface;
    return callInto(numbers, [i](QStringList &n) { return i->getSubscriberNumbers(n); });
}

Hr InterfaceHandle::getReadyState(quint32 &state)
{
    auto i = m_iface;
    return callInto(state, [i](quint32 &s) { return i->getReadyState(s); });
}

Hr InterfaceHandle::getSoftwareRadioState(bool &on)
{
    auto i = m_iface;
    return callInto(on, [i](bool &o) { return i->getSoftwareRadioState(o); });
}

Hr InterfaceHandle::getHardwareRadioState(bool &on)
{
    auto i = m_iface;
    return callInto(on, [i](bool &o) { return i->getHardwareRadioState(o); });
}

Hr InterfaceHandle::getSignalStrength(quint32 &value)
{
    auto i = m_iface;
    return callInto(value, [i](quint32 &v) { return i->getSignalStrength(v); });
}

Hr InterfaceHandle::getProviderName(QString &provider)
{
    auto i = m_iface;
    return callInto(provider, [i](QString &p) { return i->getProviderName(p); });
}

Hr InterfaceHandle::getCurrentDataClass(quint32 &dataClass)
{
    auto i = m_iface;
    return callInto(dataClass, [i](quint32 &d) { return i->getCurrentDataClass(d); });
}

Hr InterfaceHandle::getConnectionState(quint32 &activationState, QString &profileName)
{
    auto i = m_iface;
    // One pair for both results, so state and profile name come from the same call and are taken
    // over together.
    std::pair<quint32, QString> both{activationState, profileName};
    const Hr hr = callInto(both, [i](std::pair<quint32, QString> &b) {
        return i->getConnectionState(b.first, b.second);
    });
    if (hr == Ok) {
        activationState = both.first;
        profileName = both.second;
    }
    return hr;
}

Hr InterfaceHandle::getConnectionProfiles(QStringList &profileXml)
{
    auto i = m_iface;
    return callInto(profileXml, [i](QStringList &p) { return i->getConnectionProfiles(p); });
}

Hr InterfaceHandle::connect(const QString &profileXml, quint32 &requestId)
{
    auto i = m_iface;
    // The text is captured by value, since a reference could dangle after a timeout.
    return callInto(requestId, [i, profileXml](quint32 &r) { return i->connect(profileXml, r); });
}

Hr InterfaceHandle::disconnect(quint32 &requestId)
{
    auto i = m_iface;
    return callInto(requestId, [i](quint32 &r) { return i->disconnect(r); });
}

Hr InterfaceHandle::smsSendPdu(const QString &pdu, quint32 size, quint32 &requestId)
{
    auto i = m_iface;
    return callInto(requestId, [i, pdu, size](quint32 &r) { return i->smsSendPdu(pdu, size, r); });
}

Hr InterfaceHandle::smsRead(quint32 &requestId)
{
    auto i = m_iface;
    return callInto(requestId, [i](quint32 &r) { return i->smsRead(r); });
}

Hr InterfaceHandle::smsDelete(quint32 index, quint32 &requestId)
{
    auto i = m_iface;
    return callInto(requestId, [i, index](quint32 &r) { return i->smsDelete(index, r); });
}

InterfaceHandle handleFor(Interface *iface)
{
    // The interface must already be owned by a shared_ptr.
    return InterfaceHandle(iface->shared_from_this());
}

std::unique_ptr<InterfaceManager> InterfaceManager::create()
{
    std::shared_ptr<Service> s = service();
    if (!s)
        return nullptr;
    return std::unique_ptr<InterfaceManager>(new InterfaceManager(std::move(s)));
}

InterfaceManager::InterfaceManager(std::shared_ptr<Service> s) : m_service(std::move(s)) {}

Hr InterfaceManager::getInterfaces(QList<InterfaceHandle> &interfaces)
{
    auto s = m_service;
    QList<std::shared_ptr<Interface>> found;
    const Hr hr = callInto(found, [s](QList<std::shared_ptr<Interface>> &f) { return s->getInterfaces(f); });
    if (hr == Ok) {
        // The caller's list is replaced only on success; after a failure it keeps its former
        // entries.
        interfaces.clear();
        for (const auto &i : qAsConst(found))
            interfaces.append(InterfaceHandle(i));
    }
    return hr;
}

Hr InterfaceManager::isConnectedToInternet(bool &online, int limitMs)
{
    auto s = m_service;
    auto result = std::make_shared<bool>(online);
    // Does what callInto does but with the caller's own limit; a negative one means the general
    // timeout.
    const Hr hr = timedCall([s, result] { return s->isConnectedToInternet(*result); }, limitMs);
    if (hr == Ok)
        online = *result;
    return hr;
}

Hr InterfaceManager::advise(const std::shared_ptr<EventSink> &sink)
{
    auto s = m_service;
    // After TimedOut a call that had already started may still register the sink.
    return timedCall([s, sink] { return s->advise(sink); });
}

} // namespace mbn
