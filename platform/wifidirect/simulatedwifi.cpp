/*
 * Plays the Wi-Fi Direct and WLAN platform out of the station state file. A worker thread compares
 * the file with what was last seen and turns differences into status, connection and notification
 * callbacks; calls that end later, such as start() or opening a peer, post their outcome to the
 * same thread. The runtime's objects share one Core, which knows publishers and listeners only
 * weakly and lives on while one of its objects remains. A peer that appears during a running
 * advertisement is offered to each live listener. The WLAN client has its own worker and shares
 * only the station with the runtime.
 */
#include "platform/wifidirect/simulatedwifi.h"

#include "platform/station/stationstate.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace wifisim {

using namespace wifidirect;

namespace {

// A thread of the simulation: runs posted tasks in order and polls the station file between them.
class Worker
{
public:
    // Intervals below 10 ms are raised to 10, so a pollMs of 5 polls every 10 ms and 500 stays
    // 500.
    Worker(int pollMs, std::function<void()> poll)
        : m_pollMs(std::max(10, pollMs)), m_poll(std::move(poll)), m_thread([this] { run(); })
    {
    }
    ~Worker() { shutdown(); }

    // Can be called from the worker's own thread too, since run() holds no lock while a task runs.
    // Once shutdown has begun, the task is dropped and the caller is not told.
    void post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_quit)
                return;
            m_tasks.push_back(std::move(task));
        }
        m_cv.notify_one();
    }

    // A task under way is finished, those still queued are not run. Called from another thread,
    // this returns only after the worker has ended, so the caller must hold no lock that a task or
    // the poll may want.
    void shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_one();
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach();
            else
                m_thread.join();
        }
        // Declared ahead of the lock and therefore destroyed after its release: the tasks own
        // objects through their captures, and those destructors then run without m_mutex held.
        std::deque<std::function<void()>> dropped;
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_tasks);
    }

private:
    void run()
    {
        auto nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_pollMs);
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_quit) {
            if (!m_tasks.empty()) {
                std::function<void()> task = std::move(m_tasks.front());
                m_tasks.pop_front();
                lock.unlock();
                task();
                task = nullptr;
                lock.lock();
                continue;
            }
            // Only a timeout leads to the poll. A notification or a spurious wake-up goes round
            // the loop again, which looks at m_quit and the queue first and keeps the same
            // nextPoll.
            if (m_cv.wait_until(lock, nextPoll) == std::cv_status::timeout) {
                lock.unlock();
                if (m_poll)
                    m_poll();
                lock.lock();
                // Counted from the end of the poll, so a slow one is not followed by a burst of
                // late ones: at 500 ms and a poll of 200 ms, polls start about 700 ms apart.
                nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_pollMs);
            }
        }
    }

    int m_pollMs;
    std::function<void()> m_poll;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
    bool m_quit = false;
    // Must stay the last member: the thread starts in the constructor's initialiser list and uses
    // the others at once, so they have to be built before it.
    std::thread m_thread;
};

struct StationView
{
    bool radioOn = true;
    bool adapterPresent = true;
    QStringList peers;
};

StationView readStation(const QString &root)
{
    StationState state(root);
    StationView v;
    // Only the exact word "off" turns the radio off; a missing or unknown value leaves it on. The
    // adapter follows the same rule with "removed".
    v.radioOn = state.value(QStringLiteral("wifi/radio"), QStringLiteral("on")).toString() != QLatin1String("off");
    v.adapterPresent =
        state.value(QStringLiteral("wifi/adapter"), QStringLiteral("present")).toString() != QLatin1String("removed");
    for (const QString &peer : state.value(QStringLiteral("wifi/peers")).toStringList()) {
        if (!peer.trimmed().isEmpty())
            v.peers.append(peer.trimmed());
    }
    return v;
}

std::wstring randomText(const char *alphabet, int length)
{
    const std::string chars(alphabet);
    std::wstring text;
    for (int i = 0; i < length; ++i)
        text += wchar_t(chars[QRandomGenerator::global()->bounded(int(chars.size()))]);
    return text;
}

class SimPublisher;
class SimListener;

void markDown(const QString &root)
{
    StationState state(root);
    if (state.value(QStringLiteral("wifi/hostedNetwork")).toString() != QLatin1String("down"))
        state.setValue(QStringLiteral("wifi/hostedNetwork"), QStringLiteral("down"));
}

// What the objects of one runtime share: the station, the thread, the live publishers and listeners.
class Core
{
public:
    explicit Core(const QString &root) : root(root) {}

    // Lets the station make single steps fail: a name listed under wifi/fail fails the call that
    // asks for it. The list is looked up at each call, not once at the start.
    bool fails(const char *step) const
    {
        StationState state(root);
        return state.value(QStringLiteral("wifi/fail")).toStringList().contains(QLatin1String(step));
    }
    // Drops the task when the worker is gone, so a publisher or operation that outlives the
    // runtime can still be called, but its callbacks no longer come.
    void post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(workerMutex);
        if (worker)
            worker->post(std::move(task));
    }
    // Takes the worker out under workerMutex but destroys it after the release: a task being
    // finished may itself call post(), which needs that mutex, and the join would then wait
    // forever. The lists come last because the poll locks mutex through alive().
    void shutdown()
    {
        std::unique_ptr<Worker> w;
        {
            std::lock_guard<std::mutex> lock(workerMutex);
            w.swap(worker);
        }
        w.reset();
        std::lock_guard<std::mutex> lock(mutex);
        publishers.clear();
        listeners.clear();
    }

    const QString root;
    std::mutex workerMutex;
    std::unique_ptr<Worker> worker;
    std::mutex mutex;
    std::vector<std::weak_ptr<SimPublisher>> publishers;
    std::vector<std::weak_ptr<SimListener>> listeners;
};

// Turns the list into strong references under the lock, so that callers can run handlers after its
// release without an object vanishing in the middle. The second check is needed because an object
// can expire between the sweep and lock().
template <typename T>
std::vector<std::shared_ptr<T>> alive(std::mutex &mutex, std::vector<std::weak_ptr<T>> &list)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::shared_ptr<T>> result;
    list.erase(std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<T> &w) { return w.expired(); }),
               list.end());
    for (const auto &w : list) {
        if (auto p = w.lock())
            result.push_back(p);
    }
    return result;
}

class SimCredential : public PasswordCredential
{
public:
    explicit SimCredential(std::shared_ptr<Core> core) : m_core(std::move(core)), m_password(randomText("abcdefghjkmnpqrstuvwxyz23456789", 12)) {}
    HResult password(std::wstring &out) override
    {
        if (m_core->fails("getPassword"))
            return hrFail;
        std::lock_guard<std::mutex> lock(m_mutex);
        out = m_password;
        return hrOk;
    }
    HResult setPassword(const std::wstring &value) override
    {
        if (m_core->fails("setPassword"))
            return hrFail;
        // The platform refuses passphrases outside WPA2's 8 to 63 characters.
        if (value.size() < 8 || value.size() > 63)
            return fromWin32(87);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_password = value;
        return hrOk;
    }

private:
    std::shared_ptr<Core> m_core;
    std::mutex m_mutex;
    std::wstring m_password;
};

// Holds the name and passphrase that markUp() publishes. Both can be changed at any time, but the
// station shows a change only after the next start, as nothing writes them while the advertisement
// runs.
class SimLegacySettings : public LegacySettings
{
public:
    // The core is copied, not moved, into m_core because the credential needs it afterwards. The
    // generated name has 7 + 2 + 8 = 17 characters, within the 32 that setSsid() allows.
    explicit SimLegacySettings(std::shared_ptr<Core> core)
        : m_core(core), m_ssid(L"DIRECT-" + randomText("ABCDEFGHJKLMNPQRSTUVWXYZ", 2) + L"-VESPERA"),
          m_credential(std::make_shared<SimCredential>(core))
    {
    }
    HResult setIsEnabled(bool enabled) override
    {
        if (m_core->fails("legacyEnabled"))
            return hrFail;
        m_enabled = enabled;
        return hrOk;
    }
    HResult ssid(std::wstring &out) override
    {
        if (m_core->fails("getSsid"))
            return hrFail;
        std::lock_guard<std::mutex> lock(m_mutex);
        out = m_ssid;
        return hrOk;
    }
    HResult setSsid(const std::wstring &value) override
    {
        if (m_core->fails("setSsid"))
            return hrFail;
        if (value.empty() || value.size() > 32)
            return fromWin32(87);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ssid = value;
        return hrOk;
    }
    HResult passphrase(std::shared_ptr<PasswordCredential> &out) override
    {
        if (m_core->fails("passphrase"))
            return hrFail;
        out = m_credential;
        return hrOk;
    }
    std::wstring currentSsid()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ssid;
    }
    std::wstring currentPassphrase()
    {
        std::wstring out;
        if (m_credential)
            m_credential->password(out);
        return out;
    }

private:
    std::shared_ptr<Core> m_core;
    std::mutex m_mutex;
    bool m_enabled = false;
    std::wstring m_ssid;
    std::shared_ptr<SimCredential> m_credential;
};

class SimAdvertisement : public Advertisement
{
public:
    explicit SimAdvertisement(std::shared_ptr<Core> core)
        : m_core(core), m_legacy(std::make_shared<SimLegacySettings>(core))
    {
    }
    HResult setIsAutonomousGroupOwnerEnabled(bool enabled) override
    {
        if (m_core->fails("autonomousGroupOwner"))
            return hrFail;
        m_groupOwner = enabled;
        return hrOk;
    }
    HResult legacySettings(std::shared_ptr<LegacySettings> &out) override
    {
        if (m_core->fails("legacySettings"))
            return hrFail;
        out = m_legacy;
        return hrOk;
    }
    std::shared_ptr<SimLegacySettings> legacy() const { return m_legacy; }

private:
    std::shared_ptr<Core> m_core;
    bool m_groupOwner = false;
    std::shared_ptr<SimLegacySettings> m_legacy;
};

class SimStatusArgs : public StatusChangedEventArgs
{
public:
    SimStatusArgs(std::shared_ptr<Core> core, PublisherStatus status, DirectError error)
        : m_core(std::move(core)), m_status(status), m_error(error)
    {
    }
    HResult status(PublisherStatus &out) override
    {
        if (m_core->fails("status"))
            return hrFail;
        out = m_status;
        return hrOk;
    }
    HResult error(DirectError &out) override
    {
        if (m_core->fails("error"))
            return hrFail;
        out = m_error;
        return hrOk;
    }

private:
    std::shared_ptr<Core> m_core;
    PublisherStatus m_status;
    DirectError m_error;
};

// The device side of a connection: information, request, event arguments and the opened device.
class SimPeer : public DeviceInformation,
                public ConnectionRequest,
                public ConnectionRequestedEventArgs,
                public Device,
                public EndpointPairs,
                public EndpointPair,
                public HostName,
                public std::enable_shared_from_this<SimPeer>
{
public:
    // Peers must be created with make_shared: the getters below hand out the object itself through
    // shared_from_this(), each time as another of its interfaces. A handler thus walks from the
    // event arguments to the request, the device information and the id on one object.
    SimPeer(std::shared_ptr<Core> core, std::wstring name) : m_core(std::move(core)), m_name(std::move(name)) {}

    // For a peer "phone" this gives "WiFiDirect#phone", the form from which fromIdAsync() takes
    // the name back.
    HResult id(std::wstring &out) override
    {
        if (m_core->fails("deviceId"))
            return hrFail;
        out = idPrefix() + m_name;
        return hrOk;
    }
    HResult deviceInformation(std::shared_ptr<DeviceInformation> &out) override
    {
        if (m_core->fails("deviceInformation"))
            return hrFail;
        out = shared_from_this();
        return hrOk;
    }
    HResult connectionRequest(std::shared_ptr<ConnectionRequest> &out) override
    {
        if (m_core->fails("connectionRequest"))
            return hrFail;
        out = shared_from_this();
        return hrOk;
    }
    HResult connectionEndpointPairs(std::shared_ptr<EndpointPairs> &out) override
    {
        if (m_core->fails("endpointPairs"))
            return hrFail;
        out = shared_from_this();
        return hrOk;
    }
    HResult getAt(quint32 index, std::shared_ptr<EndpointPair> &out) override
    {
        // The list holds one pair, so index 1 and up are out of bounds. A failing firstPair step
        // gives the same result, as if the list were empty.
        if (index != 0 || m_core->fails("firstPair"))
            return hrBounds;
        out = shared_from_this();
        return hrOk;
    }
    HResult remoteHostName(std::shared_ptr<HostName> &out) override
    {
        if (m_core->fails("remoteHostName"))
            return hrFail;
        out = shared_from_this();
        return hrOk;
    }
    HResult displayName(std::wstring &out) override
    {
        if (m_core->fails("displayName"))
            return hrFail;
        out = m_name;
        return hrOk;
    }

    static std::wstring idPrefix() { return L"WiFiDirect#"; }

private:
    std::shared_ptr<Core> m_core;
    std::wstring m_name;
};

// Opens a peer by id. The outcome is decided only once a handler is set: until then the status
// stays Started and getResults() refuses.
class SimOperation : public FromIdOperation, public std::enable_shared_from_this<SimOperation>
{
public:
    SimOperation(std::shared_ptr<Core> core, std::wstring name) : m_core(std::move(core)), m_name(std::move(name)) {}

    HResult putCompleted(FromIdCompletedHandler handler) override
    {
        if (m_core->fails("putCompleted"))
            return hrFail;
        auto self = shared_from_this();
        m_core->post([self, handler] {
            StationState state(self->m_core->root);
            // Read when the task runs, not when the operation is made. Missing or unknown words
            // count as completed; "started" calls the handler with an unfinished status, after
            // which getResults() still refuses.
            const QString how = state.value(QStringLiteral("wifi/peerOpen"), QStringLiteral("completed")).toString();
            AsyncStatus status = AsyncStatus::Completed;
            if (how == QLatin1String("started"))
                status = AsyncStatus::Started;
            else if (how == QLatin1String("canceled"))
                status = AsyncStatus::Canceled;
            else if (how == QLatin1String("error"))
                status = AsyncStatus::Error;
            // Stored before the call, so that a handler told Completed can ask for the results at
            // once.
            self->m_status = status;
            handler(*self, status);
        });
        return hrOk;
    }
    HResult getResults(std::shared_ptr<Device> &out) override
    {
        if (m_status != AsyncStatus::Completed || m_core->fails("getResults"))
            return hrIllegalMethodCall;
        out = std::make_shared<SimPeer>(m_core, m_name);
        return hrOk;
    }

private:
    std::shared_ptr<Core> m_core;
    std::wstring m_name;
    std::atomic<AsyncStatus> m_status{AsyncStatus::Started};
};

class SimDeviceStatics : public DeviceStatics
{
public:
    explicit SimDeviceStatics(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
    // Takes the 11 characters of the prefix off: "WiFiDirect#phone" becomes an operation for
    // "phone". An id shorter than the prefix compares unequal and is refused. Whether the station
    // lists such a peer is not checked here; the outcome comes from wifi/peerOpen.
    HResult fromIdAsync(const std::wstring &deviceId, std::shared_ptr<FromIdOperation> &out) override
    {
        if (m_core->fails("fromIdAsync"))
            return hrFail;
        const std::wstring prefix = SimPeer::idPrefix();
        if (deviceId.compare(0, prefix.size(), prefix) != 0)
            return fromWin32(1168); // not found
        out = std::make_shared<SimOperation>(m_core, deviceId.substr(prefix.size()));
        return hrOk;
    }

private:
    std::shared_ptr<Core> m_core;
};

class SimListener : public ConnectionListener
{
public:
    explicit SimListener(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
    HResult addConnectionRequested(ConnectionRequestedHandler handler, EventToken &token) override
    {
        if (m_core->fails("addConnectionRequested"))
            return hrFail;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Tokens count up from 1 and are not used again, so removing an old one cannot hit a later
        // handler.
        token = ++m_lastToken;
        m_handlers[token] = std::move(handler);
        return hrOk;
    }
    HResult removeConnectionRequested(EventToken token) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handlers.erase(token);
        return hrOk;
    }
    // Delivers a request on the simulation's thread; false when nobody listens.
    bool request(const std::shared_ptr<SimPeer> &peer)
    {
        // The handlers are called from a copy with the mutex free, so that one of them can add or
        // remove handlers without a deadlock.
        std::vector<ConnectionRequestedHandler> handlers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto &entry : m_handlers)
                handlers.push_back(entry.second);
        }
        for (auto &handler : handlers)
            handler(*peer);
        return !handlers.empty();
    }

private:
    std::shared_ptr<Core> m_core;
    std::mutex m_mutex;
    EventToken m_lastToken = 0;
    std::map<EventToken, ConnectionRequestedHandler> m_handlers;
};

// Two fields carry the state: m_running is set by start() at once, m_status follows on the worker
// when the outcome is reported. Peers are handled only while both say so; in between, a second
// start() succeeds and does nothing.
class SimPublisher : public Publisher, public std::enable_shared_from_this<SimPublisher>
{
public:
    explicit SimPublisher(std::shared_ptr<Core> core)
        : m_core(core), m_advertisement(std::make_shared<SimAdvertisement>(core))
    {
    }

    HResult addStatusChanged(StatusChangedHandler handler, EventToken &token) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        token = ++m_lastToken;
        m_handlers[token] = std::move(handler);
        return hrOk;
    }
    HResult removeStatusChanged(EventToken token) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handlers.erase(token);
        return hrOk;
    }
    HResult advertisement(std::shared_ptr<Advertisement> &out) override
    {
        if (m_core->fails("advertisement"))
            return hrFail;
        out = m_advertisement;
        return hrOk;
    }
    // Success means only that the start is under way. A missing adapter is refused here at once,
    // while a radio that is off shows up later, as an Aborted status.
    HResult start() override
    {
        if (m_core->fails("start"))
            return hrFail;
        if (!readStation(m_core->root).adapterPresent)
            return fromWin32(errorDeviceNotAvailable);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_running)
                return hrOk;
            m_running = true;
            m_connected.clear();
        }
        auto self = shared_from_this();
        m_core->post([self] {
            if (!readStation(self->m_core->root).radioOn)
                self->finish(PublisherStatus::Aborted, DirectError::RadioNotAvailable);
            else
                self->report(PublisherStatus::Started, DirectError::Success);
        });
        return hrOk;
    }
    HResult stop() override
    {
        if (m_core->fails("stop"))
            return hrFail;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running)
                return hrOk;
        }
        // Down in the station file first: where the file cannot take it (an edit on its way that
        // does not land), the advertisement runs on and the stop fails, as the platform's does.
        if (!StationState(m_core->root).setValue(QStringLiteral("wifi/hostedNetwork"), QStringLiteral("down")))
            return hrFail;
        auto self = shared_from_this();
        // Queued behind a start that is still waiting, so handlers hear of that start's outcome
        // first.
        m_core->post([self] { self->finish(PublisherStatus::Stopped, DirectError::Success); });
        return hrOk;
    }

    // On the simulation's thread: the radio, the adapter and the peers while the advertisement runs.
    void poll(const StationView &station)
    {
        bool started;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            started = m_running && m_status == PublisherStatus::Started;
        }
        if (!started)
            return;
        // The radio is checked first: with both radio and adapter gone, the handlers hear
        // RadioNotAvailable.
        if (!station.radioOn) {
            finish(PublisherStatus::Aborted, DirectError::RadioNotAvailable);
            return;
        }
        if (!station.adapterPresent) {
            finish(PublisherStatus::Aborted, DirectError::Success);
            return;
        }
        std::vector<std::wstring> arriving;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Forgets peers that have left, so that they ask again on return. With phone and tv
            // connected and tv and pad listed, phone is dropped, pad arrives and tv stays without
            // a new request.
            for (auto it = m_connected.begin(); it != m_connected.end();) {
                if (!station.peers.contains(QString::fromStdWString(*it)))
                    it = m_connected.erase(it);
                else
                    ++it;
            }
            for (const QString &peer : station.peers) {
                if (!m_connected.count(peer.toStdWString()))
                    arriving.push_back(peer.toStdWString());
            }
        }
        for (const std::wstring &name : arriving) {
            // The call stands before "|| heard" so that each listener is asked, not just the first
            // that takes the peer; each gets a peer object of its own.
            bool heard = false;
            for (const auto &listener : alive(m_core->mutex, m_core->listeners))
                heard = listener->request(std::make_shared<SimPeer>(m_core, name)) || heard;
            // Nobody listens yet: the peer tries again at the next poll.
            if (heard) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connected.insert(name);
            }
        }
    }

private:
    // Ends a run at most once: when a queued stop() and a poll that found the radio off both get
    // here, the second finds m_running false and reports nothing. The lock is released before
    // report(), which takes it again.
    void finish(PublisherStatus status, DirectError error)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running)
                return;
            m_running = false;
        }
        report(status, error);
    }

    // The running advertisement in the station file, "up" last; false where the file cannot take it.
    bool markUp()
    {
        StationState state(m_core->root);
        // Which passphrase the peers must give, as a digest: the state file holds no password.
        const QByteArray passphrase = QString::fromStdWString(m_advertisement->legacy()->currentPassphrase()).toUtf8();
        // The chain stops at the first write refused, so a name or digest that did not land leaves
        // "up" unwritten.
        return state.setValue(QStringLiteral("wifi/ssid"),
                              QString::fromStdWString(m_advertisement->legacy()->currentSsid())) &&
               state.setValue(QStringLiteral("wifi/passphraseSha256"),
                              QString::fromLatin1(QCryptographicHash::hash(passphrase, QCryptographicHash::Sha256).toHex())) &&
               state.setValue(QStringLiteral("wifi/hostedNetwork"), QStringLiteral("up"));
    }

    void report(PublisherStatus status, DirectError error)
    {
        // finish() comes back here with Aborted, which skips this branch, so the recursion is one
        // level deep.
        if (status == PublisherStatus::Started && !markUp()) {
            // An advertisement the station file cannot show does not start.
            finish(PublisherStatus::Aborted, DirectError::Success);
            return;
        }
        // Needed even though stop() wrote "down" itself: a start still queued at that time may
        // have put "up" back before this report.
        if (status != PublisherStatus::Started)
            markDown(m_core->root);
        std::vector<StatusChangedHandler> handlers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_status = status;
            for (const auto &entry : m_handlers)
                handlers.push_back(entry.second);
        }
        // Lives on the stack for the length of the calls, so a handler must read it and not keep
        // it.
        SimStatusArgs args(m_core, status, error);
        for (auto &handler : handlers)
            handler(args);
    }

    std::shared_ptr<Core> m_core;
    std::shared_ptr<SimAdvertisement> m_advertisement;
    std::mutex m_mutex;
    EventToken m_lastToken = 0;
    std::map<EventToken, StatusChangedHandler> m_handlers;
    PublisherStatus m_status = PublisherStatus::Created;
    bool m_running = false;
    // Peers whose request reached a handler, whether or not it was accepted; they are left alone
    // until the station drops them.
    std::set<std::wstring> m_connected;
};

class SimRuntime : public Runtime
{
public:
    SimRuntime(const QString &root, int pollMs) : m_core(std::make_shared<Core>(root))
    {
        // Nothing runs before this runtime starts it, whatever an earlier run left behind.
        markDown(root);
        // Weak, since the core owns the worker: a strong reference here would form a cycle that
        // only shutdown() breaks.
        std::weak_ptr<Core> weak = m_core;
        m_core->worker = std::make_unique<Worker>(pollMs, [weak] {
            auto core = weak.lock();
            if (!core)
                return;
            const std::vector<std::shared_ptr<SimPublisher>> publishers = alive(core->mutex, core->publishers);
            if (publishers.empty())
                return;
            const StationView station = readStation(core->root);
            for (const auto &publisher : publishers)
                publisher->poll(station);
        });
    }
    ~SimRuntime() override
    {
        // Asked before shutdown() empties the list. It is true for a publisher that is merely
        // alive, started or not; markDown() then writes nothing if the station already says
        // "down". It runs after shutdown(), when queued starts have been dropped.
        const bool running = !alive(m_core->mutex, m_core->publishers).empty();
        m_core->shutdown();
        if (running)
            markDown(m_core->root);
    }

    HResult activatePublisher(std::shared_ptr<Publisher> &out) override
    {
        if (m_core->fails("activatePublisher"))
            return hrFail;
        auto publisher = std::make_shared<SimPublisher>(m_core);
        {
            std::lock_guard<std::mutex> lock(m_core->mutex);
            m_core->publishers.push_back(publisher);
        }
        out = publisher;
        return hrOk;
    }
    HResult activateConnectionListener(std::shared_ptr<ConnectionListener> &out) override
    {
        if (m_core->fails("activateConnectionListener"))
            return hrFail;
        auto listener = std::make_shared<SimListener>(m_core);
        {
            std::lock_guard<std::mutex> lock(m_core->mutex);
            m_core->listeners.push_back(listener);
        }
        out = listener;
        return hrOk;
    }
    HResult deviceStatics(std::shared_ptr<DeviceStatics> &out) override
    {
        if (m_core->fails("deviceStatics"))
            return hrFail;
        out = std::make_shared<SimDeviceStatics>(m_core);
        return hrOk;
    }
    HResult createString(const std::wstring &text, std::wstring &out) override
    {
        if (m_core->fails("createString"))
            return hrFail;
        out = text;
        return hrOk;
    }

private:
    std::shared_ptr<Core> m_core;
};

// Tells the registered callbacks how radio and adapter differ between two polls. A radio switched
// off and on again within one interval goes unnoticed.
class SimWlanClient : public wlan::Client
{
public:
    SimWlanClient(const QString &root, int pollMs) : m_root(root), m_worker(pollMs, [this] { poll(); }) {}
    ~SimWlanClient() override { m_worker.shutdown(); }

    quint32 openHandle(quint32 clientVersion, quint32 &negotiatedVersion, wlan::Handle &handle) override
    {
        StationState state(m_root);
        if (state.value(QStringLiteral("wifi/service"), QStringLiteral("running")).toString() == QLatin1String("stopped"))
            return wlan::errorServiceNotActive;
        negotiatedVersion = std::min<quint32>(clientVersion, 2);
        std::lock_guard<std::mutex> lock(m_mutex);
        handle = ++m_lastHandle;
        m_open.insert(handle);
        return wlan::errorSuccess;
    }

    quint32 registerNotification(wlan::Handle handle, quint32 sourceMask, bool, wlan::NotificationCallback callback,
                                 void *context) override
    {
        const StationView now = readStation(m_root);
        // Waits for callbacks under way, so that once an unregister has returned, the old callback
        // and context are no longer in use.
        std::lock_guard<std::mutex> callLock(m_callMutex);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open.count(handle))
            return wlan::errorInvalidHandle;
        if (!callback || sourceMask == 0) {
            m_registrations.erase(handle);
            return wlan::errorSuccess;
        }
        m_registrations[handle] = Registration{sourceMask, callback, context};
        // The present state becomes the baseline, so the new callback is not told of changes made
        // before it registered.
        m_last = now;
        m_known = true;
        return wlan::errorSuccess;
    }

    quint32 closeHandle(wlan::Handle handle) override
    {
        std::lock_guard<std::mutex> callLock(m_callMutex);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open.erase(handle))
            return wlan::errorInvalidHandle;
        m_registrations.erase(handle);
        return wlan::errorSuccess;
    }

private:
    struct Registration
    {
        quint32 mask = 0;
        wlan::NotificationCallback callback = nullptr;
        void *context = nullptr;
    };

    void poll()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_registrations.empty())
                return;
        }
        const StationView now = readStation(m_root);
        // Held while callbacks run, so that a close waits for a callback under way.
        std::lock_guard<std::mutex> callLock(m_callMutex);
        StationView before;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            before = m_last;
            m_last = now;
            if (!m_known) {
                m_known = true;
                return;
            }
        }
        if (before.radioOn != now.radioOn) {
            // A local is enough, as deliver() calls the callbacks before it returns; they must
            // copy what they want to keep.
            wlan::PhyRadioState radio;
            radio.softwareRadioState = now.radioOn ? wlan::radioOn : wlan::radioOff;
            deliver(wlan::sourceMsm, wlan::msmRadioStateChange, &radio, sizeof(radio));
        }
        if (before.adapterPresent && !now.adapterPresent) {
            deliver(wlan::sourceMsm, wlan::msmAdapterRemoval, nullptr, 0);
            deliver(wlan::sourceAcm, wlan::acmInterfaceRemoval, nullptr, 0);
        } else if (!before.adapterPresent && now.adapterPresent) {
            deliver(wlan::sourceAcm, wlan::acmInterfaceArrival, nullptr, 0);
        }
    }

    // Picks the targets under m_mutex and calls them without it, so a callback can open a handle.
    // The caller holds m_callMutex, which makes closeHandle() wait until the contexts copied here
    // are done with.
    void deliver(quint32 source, quint32 code, const void *data, quint32 size)
    {
        std::vector<Registration> targets;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto &entry : m_registrations)
                if (entry.second.mask & source)
                    targets.push_back(entry.second);
        }
        wlan::NotificationData n;
        n.source = source;
        n.code = code;
        n.dataSize = size;
        n.data = data;
        for (const Registration &r : targets)
            r.callback(&n, r.context);
    }

    QString m_root;
    // Locked before m_mutex wherever both are taken; the opposite order could deadlock. The
    // polling thread holds it during callbacks, so a callback must not register or close a handle
    // itself.
    std::mutex m_callMutex;
    std::mutex m_mutex;
    wlan::Handle m_lastHandle = 0;
    std::set<wlan::Handle> m_open;
    std::map<wlan::Handle, Registration> m_registrations;
    StationView m_last;
    bool m_known = false;
    Worker m_worker;
};

} // namespace

// Unset, not a number, zero or negative gives 500 ms. A value such as 3 is returned as it stands;
// the worker raises it to 10.
int pollIntervalMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("VESPERA_WIFI_POLL_MS", &ok);
    return ok && ms > 0 ? ms : 500;
}

// A runtime and a WLAN client made for the same root see the same radio and adapter, each at its
// own polls, so their callbacks come on different threads and in no fixed order.
std::shared_ptr<Runtime> createRuntime(const QString &stationRoot, int pollMs)
{
    return std::make_shared<SimRuntime>(stationRoot, pollMs);
}

std::unique_ptr<wlan::Client> createWlanClient(const QString &stationRoot, int pollMs)
{
    return std::make_unique<SimWlanClient>(stationRoot, pollMs);
}

} // namespace wifisim
