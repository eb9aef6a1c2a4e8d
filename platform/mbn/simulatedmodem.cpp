/*
 * Stands in for a modem service by reading its state from the station under m_root: callers'
 * queries look the state up afresh, while a timer on one event thread polls it, compares it with
 * the last snapshot and turns the differences into events. Requests with a later outcome hand back
 * an id and queue a job on that same thread, so completions and polls follow one another. Files
 * dropped into the inbox become PDUs in the store, and a sent SMS is decoded and appended to the
 * outbox log. The connection flag, power account, request counter and receiver list are shared
 * between threads under m_mutex.
 */
#include "platform/mbn/simulatedmodem.h"

#include "connectivity/pdu.h"
#include "platform/openfiles/openfiles.h"
#include "platform/station/stationstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// Prefix of the station keys that belong to the modem itself. The supply (outputs/) and the LAN
// (network/) are read without it.
const QString group = QStringLiteral("modem/");

// How long an inbox file whose writers cannot be told must stay unchanged before it is taken.
constexpr int inboxQuietMs = 2000;

// An unset, non-numeric or negative variable gives the fallback; 0 is accepted as a value.
int envMs(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v >= 0 ? v : fallback;
}

// Two upper-case hexadecimal digits of the low eight bits: 10 gives "0A", and 300 wraps to "2C".
QString octet(int v)
{
    return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

// Semi-octet order of phone numbers and time stamps: the digits of each pair change places and an
// odd count is filled with F, so "12345" becomes "2143F5".
QString swapped(const QString &digits)
{
    QString s = digits;
    if (s.size() % 2)
        s += QLatin1Char('F');
    for (int i = 0; i + 1 < s.size(); i += 2) {
        const QChar c = s.at(i);
        s[i] = s.at(i + 1);
        s[i + 1] = c;
    }
    return s;
}

// Bits are taken lowest first, so a septet may straddle two octets. From E8 32 the first is bits 0
// to 6 of E8, 0x68 ('h'); the second is the top bit of E8 below the low six bits of 32, 0x65
// ('e'). When the octets run out, the septets completed so far are returned; a count of 0 or less
// gives nothing.
QByteArray unpackSeptets(const QByteArray &octets, int count, int skipBits)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        const int bit = skipBits + 7 * i;
        int v = 0;
        for (int b = 0; b < 7; ++b) {
            const int pos = bit + b;
            if (pos / 8 >= octets.size())
                return out;
            if (uchar(octets[pos / 8]) & (1 << (pos % 8)))
                v |= 1 << b;
        }
        out += char(v);
    }
    return out;
}

// Packed septets as hexadecimal, behind an optional header ("05 00 03 ..."): the coder's packing.
QString packed(const QByteArray &septets, const QByteArray &header = QByteArray())
{
    QByteArray out;
    packSeptets(septets, septets.size(), header, out);
    return QString::fromLatin1(out);
}

// Cuts septets into parts of at most perPart, never between an escape and its character.
QList<QByteArray> septetParts(const QByteArray &septets, int perPart)
{
    QList<QByteArray> parts;
    int from = 0;
    // The body runs at least once, so empty input yields one empty part; deliverPdus() relies on
    // this when it calls first().
    do {
        int take = std::min(perPart, int(septets.size()) - from);
        // An escape (0x1B) in the last place is left for the next part: with perPart 153 and an
        // escape at index 152, this part takes 152 septets. perPart has to be at least 2, or a
        // lone escape would leave nothing to take.
        if (from + take < septets.size() && take > 0 && septets.at(from + take - 1) == 0x1B)
            --take;
        parts << septets.mid(from, take);
        from += take;
    } while (from < septets.size());
    return parts;
}

quint32 dataClassOf(const QString &name)
{
    const QString n = name.trimmed().toUpper();
    if (n == QLatin1String("GPRS"))
        return mbn::DataClassGprs;
    if (n == QLatin1String("EDGE"))
        return mbn::DataClassEdge;
    if (n == QLatin1String("UMTS") || n == QLatin1String("3G"))
        return mbn::DataClassUmts;
    if (n == QLatin1String("HSPA") || n == QLatin1String("HSDPA"))
        return mbn::DataClassHsdpa;
    if (n == QLatin1String("HSUPA"))
        return mbn::DataClassHsupa;
    if (n == QLatin1String("LTE") || n == QLatin1String("4G"))
        return mbn::DataClassLte;
    // Names not known above may be given as a number, decimal or hexadecimal. The text is
    // upper-case by now, hence "0X": "0x20" gives 32, the same as LTE. Anything else gives 0,
    // which equals DataClassNone.
    bool ok = false;
    const quint32 v = n.startsWith(QLatin1String("0X")) ? n.mid(2).toUInt(&ok, 16) : n.toUInt(&ok);
    return ok ? v : 0;
}

} // namespace

// The one interface of the simulated modem. Every call first waits out a hang and then asks
// the modem whether it is there at all.
class SimulatedModemInterface : public mbn::Interface
{
public:
    explicit SimulatedModemInterface(SimulatedModem *modem) : m(modem) {}

    QString interfaceId() const override { return QStringLiteral("{5D1F2B3A-0000-4000-8000-56455350524D}"); }

    mbn::Hr getInterfaceCapability(mbn::InterfaceCapability &c) override
    {
        if (!ready())
            return mbn::Fail;
        StationState s(m->m_root);
        c.deviceId = s.value(group + QStringLiteral("imei"), QStringLiteral("356938035643809")).toString();
        c.manufacturer = s.value(group + QStringLiteral("manufacturer"), QStringLiteral("Vespera Simulated Modems"))
                             .toString();
        c.model = s.value(group + QStringLiteral("model"), QStringLiteral("SIM-LTE 100")).toString();
        return mbn::Ok;
    }
    mbn::Hr getSubscriberNumbers(QStringList &numbers) override
    {
        if (!ready())
            return mbn::Fail;
        // State and number come from one snapshot, so that they belong together.
        const auto snap = m->snapshot();
        if (snap.readyState != mbn::ReadyInitialized)
            return mbn::Fail;
        // A ready SIM without a number of its own is a success with an empty list, unlike a modem
        // that is not ready, which fails.
        numbers = snap.number.isEmpty() ? QStringList() : QStringList{snap.number};
        return mbn::Ok;
    }
    mbn::Hr getReadyState(quint32 &state) override
    {
        if (!ready())
            return mbn::Fail;
        state = m->snapshot().readyState;
        return mbn::Ok;
    }
    mbn::Hr getSoftwareRadioState(bool &on) override
    {
        if (!ready())
            return mbn::Fail;
        on = m->snapshot().radioOn;
        return mbn::Ok;
    }
    mbn::Hr getHardwareRadioState(bool &on) override
    {
        if (!ready())
            return mbn::Fail;
        // There is no hardware switch to simulate; only the software radio follows the station.
        on = true;
        return mbn::Ok;
    }
    mbn::Hr getSignalStrength(quint32 &value) override
    {
        if (!ready())
            return mbn::Fail;
        value = m->snapshot().signal;
        return mbn::Ok;
    }
    mbn::Hr getProviderName(QString &provider) override
    {
        if (!ready())
            return mbn::Fail;
        provider = m->snapshot().provider;
        return mbn::Ok;
    }
    mbn::Hr getCurrentDataClass(quint32 &dataClass) override
    {
        if (!ready())
            return mbn::Fail;
        dataClass = m->snapshot().dataClass;
        return mbn::Ok;
    }
    mbn::Hr getConnectionState(quint32 &state, QString &profileName) override
    {
        if (!ready())
            return mbn::Fail;
        QMutexLocker lock(&m->m_mutex);
        // Only the two settled states are reported; a request still waiting for its answer shows
        // the state from before it.
        state = m->m_connected ? mbn::ActivationActivated : mbn::ActivationDeactivated;
        profileName = QStringLiteral("internet");
        return mbn::Ok;
    }
    mbn::Hr getConnectionProfiles(QStringList &profiles) override
    {
        if (!ready())
            return mbn::Fail;
        StationState s(m->m_root);
        // Number of profiles marked as default. A value of 2 gives Local, Provider 1 and Provider
        // 2; 0 or less leaves Local alone. Local has no AccessString, so connect() with it
        // completes with Fail.
        const int count = s.value(group + QStringLiteral("defaultProfiles"), 1).toInt();
        profiles.clear();
        profiles << QStringLiteral("<MBNProfile><Name>Local</Name><IsDefault>false</IsDefault>"
                                   "<SubscriberID>0</SubscriberID></MBNProfile>");
        for (int i = 0; i < count; ++i)
            profiles << QStringLiteral("<MBNProfile><Name>Provider %1</Name><IsDefault>true</IsDefault>"
                                       "<Context><AccessString>internet</AccessString></Context></MBNProfile>")
                            .arg(i + 1);
        return mbn::Ok;
    }
    mbn::Hr connect(const QString &profileXml, quint32 &requestId) override
    {
        if (!ready())
            return mbn::Fail;
        requestId = nextRequest();
        // The job gets its own copy, because requestId refers to the caller's variable, which may
        // be gone when the job runs.
        const quint32 id = requestId;
        const bool usable = profileXml.contains(QLatin1String("<AccessString>"));
        // The call itself succeeds once the request is accepted. Whether the modem is registered
        // is judged only when the answer is due, so a registration lost in between makes the
        // completion fail.
        m->answerConnectionRequest([this, id, usable] {
            const bool registered = !m->snapshot().provider.isEmpty();
            // A connection the station file cannot show is not made.
            const mbn::Hr status = usable && registered && m->setConnected(true) ? mbn::Ok : mbn::Fail;
            m->dispatch([&](mbn::EventSink &sink) { sink.connectComplete(this, id, status); });
        });
        return mbn::Ok;
    }
    mbn::Hr disconnect(quint32 &requestId) override
    {
        if (!ready())
            return mbn::Fail;
        requestId = nextRequest();
        const quint32 id = requestId;
        // Takes the same road as connect(), so that a connect followed by a disconnect is answered
        // in that order. The completion reports Ok even when the station could not be told.
        m->answerConnectionRequest([this, id] {
            m->setConnected(false);
            m->dispatch([&](mbn::EventSink &sink) { sink.disconnectComplete(this, id, mbn::Ok); });
        });
        return mbn::Ok;
    }
    mbn::Hr smsSendPdu(const QString &pdu, quint32 size, quint32 &requestId) override
    {
        if (!ready())
            return mbn::Fail;
        QString number, smsc, text;
        if (!SimulatedModem::decodeSubmit(pdu, number, smsc, text))
            return mbn::Fail;
        // The first octet counts the rest of the service-centre part, so that part has one octet
        // more. With a first octet of 07, 8 octets are left out, and a PDU of 28 octets must come
        // with size 20.
        const int smscOctets = pdu.left(2).toInt(nullptr, 16) + 1;
        if (quint32(pdu.size() / 2 - smscOctets) != size)
            return mbn::Fail;
        // A caller that has given up waiting has told the SMS as not sent.
        if (!mbn::commitCall())
            return mbn::TimedOut;
        requestId = nextRequest();
        const quint32 id = requestId;
        // The outcome is decided after the delay, from the modem's state at that moment.
        m->postLater(m->m_completeMs, [this, id, pdu, number, smsc, text] {
            const auto snap = m->snapshot();
            mbn::Hr status = mbn::Ok;
            // The first match wins. The provider is empty in all the earlier cases too, so its
            // test has to come last, or each of them would be reported as not registered.
            if (!snap.available)
                status = mbn::DeviceNotAvailable;
            else if (snap.readyState == mbn::ReadySimNotInserted)
                status = mbn::SmsSimNotInserted;
            else if (snap.readyState == mbn::ReadyDeviceLocked)
                status = mbn::SmsPinRequired;
            else if (snap.readyState == mbn::ReadyNotActivated)
                status = mbn::SmsServiceNotActive;
            else if (snap.provider.isEmpty())
                status = mbn::SmsNotRegistered;
            if (status == mbn::Ok) {
                QDir().mkpath(QFileInfo(m->outboxLogPath()).path());
                QFile log(m->outboxLogPath());
                if (log.open(QIODevice::Append | QIODevice::Text)) {
                    QString shown = text;
                    // Keeps the SMS on one log line. Backslashes must be doubled first; the other
                    // way round, the backslash put in for a line break would be doubled as well.
                    shown.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
                    log.write((QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                               QStringLiteral("\tto ") + number + QStringLiteral("\tsmsc ") +
                               (smsc.isEmpty() ? QStringLiteral("-") : smsc) + QStringLiteral("\t") + shown +
                               QStringLiteral("\t") + pdu + QStringLiteral("\n"))
                                  .toUtf8());
                } else {
                    // An SMS counts as sent only when the log could be opened.
                    status = mbn::SmsMemoryFailure;
                }
            }
            m->dispatch([&](mbn::EventSink &sink) { sink.smsSendComplete(this, id, status); });
        });
        return mbn::Ok;
    }
    mbn::Hr smsRead(quint32 &requestId) override
    {
        if (!ready())
            return mbn::Fail;
        requestId = nextRequest();
        const quint32 id = requestId;
        // The store is read on the event thread, where poll() also files new messages, so that the
        // listing does not meet one half written.
        m->post([this, id] {
            QList<mbn::StoredMessage> messages;
            const QDir dir(m->storePath());
            // File names are zero-padded to three digits, so the order by name is the order by
            // index.
            const QStringList names = dir.entryList({QStringLiteral("*.pdu")}, QDir::Files, QDir::Name);
            for (const QString &name : names) {
                QFile f(dir.filePath(name));
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                mbn::StoredMessage msg;
                // "007.pdu" gives index 7, the number smsDelete() turns back into the file name.
                msg.index = QFileInfo(name).baseName().toUInt();
                msg.pduData = QString::fromLatin1(f.read(4096)).trimmed();
                messages.append(msg);
            }
            // Everything goes out in one event. An empty store gives an empty list with Ok, and a
            // file that cannot be opened is left out without changing the status.
            m->dispatch([&](mbn::EventSink &sink) { sink.smsReadComplete(this, messages, false, id, mbn::Ok); });
        });
        return mbn::Ok;
    }
    mbn::Hr smsDelete(quint32 index, quint32 &requestId) override
    {
        if (!ready())
            return mbn::Fail;
        requestId = nextRequest();
        const quint32 id = requestId;
        // The file goes at once, on the calling thread; only the report is queued. A message that
        // does not exist therefore still gives a request id, and the failure comes with the event.
        const bool removed = QFile::remove(QDir(m->storePath()).filePath(QStringLiteral("%1.pdu").arg(index, 3, 10, QLatin1Char('0'))));
        m->post([this, id, removed] {
            m->dispatch([&](mbn::EventSink &sink) { sink.smsDeleteComplete(this, id, removed ? mbn::Ok : mbn::Fail); });
        });
        return mbn::Ok;
    }

private:
    // The order matters: the modem is looked for only after the hang is over, so one that vanished
    // meanwhile counts as gone. available() also keeps the power account, so any call may be the
    // first to notice a cut.
    bool ready() { return m->waitWhileHung() && m->available(); }
    quint32 nextRequest()
    {
        QMutexLocker lock(&m->m_mutex);
        return m->m_nextRequest++;
    }
    // Not owned. The modem holds this object through m_interface, so interfaces handed out must
    // not be called once the modem is destroyed.
    SimulatedModem *m;
};

// A negative argument means "not given": the environment variable then decides, and after it the
// built-in default.
SimulatedModem::SimulatedModem(const QString &stationRoot, int pollMs, int bootMs, int completeMs)
    : m_root(stationRoot), m_pollMs(pollMs >= 0 ? pollMs : envMs("VESPERA_MODEM_POLL_MS", 500)),
      m_bootMs(bootMs >= 0 ? bootMs : envMs("VESPERA_MODEM_BOOT_MS", 2000)),
      m_completeMs(completeMs >= 0 ? completeMs : envMs("VESPERA_MODEM_COMPLETE_MS", 200))
{
    m_interface = std::make_shared<SimulatedModemInterface>(this);
    QDir().mkpath(inboxPath());
    QDir().mkpath(storePath());
    StationState s(m_root);
    // Takes the present count as the starting point; otherwise power cycles from before this
    // object existed would look like a fresh cut to available().
    m_powerCycles = s.value(QStringLiteral("outputs/modemPowerCycles"), 0).toLongLong();
    // A new modem begins without a connection, whatever an earlier run left in the station.
    s.setValue(group + QStringLiteral("connection"), QStringLiteral("disconnected"));

    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("modem events"));
    m_eventObject = new QObject;
    m_eventObject->moveToThread(m_thread);
    auto *timer = new QTimer;
    // At least 10 ms, because a timer with interval 0 would fire without pause.
    timer->setInterval(qMax(10, m_pollMs));
    timer->moveToThread(m_thread);
    // m_eventObject is the context, so poll() runs on its thread rather than on the one that
    // creates the modem.
    QObject::connect(timer, &QTimer::timeout, m_eventObject, [this] { poll(); });
    // A QTimer can be started only from the thread it lives in, hence the start from the thread's
    // own signal.
    QObject::connect(m_thread, &QThread::started, timer, [timer] { timer->start(); });
    QObject::connect(m_thread, &QThread::finished, timer, &QObject::deleteLater);
    m_thread->start();
    // Takes the first snapshot without waiting for the timer. It becomes the baseline for later
    // comparisons and sends no state events.
    post([this] { poll(); });
}

SimulatedModem::~SimulatedModem()
{
    // Set before anything else, so that calls waiting out a hang give up and a poll still queued
    // does nothing.
    m_closing = true;
    m_thread->quit();
    m_thread->wait(5000);
    // This object lived on the event thread and needs that thread stopped before it may be deleted
    // from here.
    delete m_eventObject;
    delete m_thread;
}

QString SimulatedModem::inboxPath() const
{
    return m_root + QStringLiteral("/modem/inbox");
}

QString SimulatedModem::storePath() const
{
    return m_root + QStringLiteral("/modem/store");
}

QString SimulatedModem::outboxLogPath() const
{
    return m_root + QStringLiteral("/modem/outbox.log");
}

mbn::Hr SimulatedModem::getInterfaces(QList<std::shared_ptr<mbn::Interface>> &interfaces)
{
    if (!waitWhileHung())
        return mbn::Fail;
    interfaces.clear();
    // A modem that is absent, unpowered or still booting is a success with an empty list. Fail
    // comes only when the service is closing.
    if (available())
        interfaces.append(m_interface);
    return mbn::Ok;
}

mbn::Hr SimulatedModem::isConnectedToInternet(bool &online)
{
    if (!waitWhileHung())
        return mbn::Fail;
    const Snapshot snap = snapshot();
    // Either road is enough, so the answer can be true with no modem at all.
    online = snap.lanOnline || snap.connected;
    return mbn::Ok;
}

mbn::Hr SimulatedModem::advise(const std::shared_ptr<mbn::EventSink> &sink)
{
    if (!sink)
        return mbn::Pointer;
    QMutexLocker lock(&m_mutex);
    // Duplicates are not filtered: a receiver advised twice gets each event twice, and one
    // unadvise() removes both entries.
    m_sinks.push_back(sink);
    return mbn::Ok;
}

void SimulatedModem::unadvise(const std::shared_ptr<mbn::EventSink> &sink)
{
    // The dispatch lock comes before m_mutex, the same order as in dispatch(), which takes m_mutex
    // through sinks(). For this reason dispatch() must not be called with m_mutex held.
    QMutexLocker dispatching(&m_dispatchMutex);
    QMutexLocker lock(&m_mutex);
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
}

void SimulatedModem::dispatch(const std::function<void(mbn::EventSink &)> &call)
{
    // Held while a receiver runs, so that unadvise returns only when none is inside it.
    QMutexLocker lock(&m_dispatchMutex);
    // Works on a copy of the list: it keeps the receivers alive during the round and leaves
    // m_mutex free, so that a receiver may ask the modem for its state.
    for (const auto &sink : sinks())
        call(*sink);
}

std::vector<std::shared_ptr<mbn::EventSink>> SimulatedModem::sinks()
{
    QMutexLocker lock(&m_mutex);
    return m_sinks;
}

// Asks again every 50 ms, with no limit of its own; how long a caller waits is up to timedCall.
// False means the modem is being destroyed, and the caller must then give up.
bool SimulatedModem::waitWhileHung()
{
    StationState s(m_root);
    while (s.value(group + QStringLiteral("hang"), false).toBool()) {
        if (m_closing)
            return false;
        QThread::msleep(50);
    }
    return !m_closing;
}

bool SimulatedModem::available()
{
    StationState s(m_root);
    // Leaves the power account untouched. A power cycle counted meanwhile is noticed at the first
    // look after the modem is present again.
    if (!s.value(group + QStringLiteral("present"), true).toBool())
        return false;
    // Anything but "off" counts as powered, a missing entry included.
    const bool powered = s.value(QStringLiteral("outputs/modemPower")).toString() != QLatin1String("off");
    const qint64 cycles = s.value(QStringLiteral("outputs/modemPowerCycles"), 0).toLongLong();
    QMutexLocker lock(&m_mutex);
    // A short pulse between two looks leaves modemPower at "on" both times, and only the count
    // tells of it: going from 4 to 5 is a cut even though the supply seems never to have left.
    if (cycles != m_powerCycles || (!powered && m_powered)) {
        // The supply was cut (perhaps only for a short pulse): the modem lost its state.
        m_powerCycles = cycles;
        m_connected = false;
        // Kept until poll() collects it, because the look that notices the cut may come from a
        // caller's thread, which sends no events.
        m_powerCut = true;
        m_bootDone = QDateTime::currentDateTimeUtc().addMSecs(m_bootMs);
    }
    // The boot time counts from the return of the supply, not from its loss. With 2000 ms, a
    // supply seen back after ten seconds off makes the modem available two seconds later.
    if (powered && !m_powered)
        m_bootDone = QDateTime::currentDateTimeUtc().addMSecs(m_bootMs);
    m_powered = powered;
    if (!powered) {
        m_connected = false;
        return false;
    }
    // The time is invalid as long as no cut or switch-on has been seen; such a modem has nothing
    // to boot.
    return !m_bootDone.isValid() || QDateTime::currentDateTimeUtc() >= m_bootDone;
}

SimulatedModem::Snapshot SimulatedModem::snapshot()
{
    Snapshot snap;
    // Read before the modem is looked at, because the LAN counts even when the modem is gone.
    snap.lanOnline = StationState(m_root).value(QStringLiteral("network/lan"), false).toBool();
    snap.available = available();
    if (!snap.available)
        return snap;
    StationState s(m_root);
    const QString sim = s.value(group + QStringLiteral("sim"), QStringLiteral("present")).toString();
    const bool active = s.value(group + QStringLiteral("account"), QStringLiteral("active")).toString() !=
                        QLatin1String("inactive");
    snap.radioOn = s.value(group + QStringLiteral("radio"), QStringLiteral("on")).toString() != QLatin1String("off");
    // The first obstacle decides, from SIM to account to radio: a missing SIM is reported as such
    // even with the radio off. Any SIM value other than "absent" and "locked" counts as a usable
    // card.
    if (sim == QLatin1String("absent"))
        snap.readyState = mbn::ReadySimNotInserted;
    else if (sim == QLatin1String("locked"))
        snap.readyState = mbn::ReadyDeviceLocked;
    else if (!active)
        snap.readyState = mbn::ReadyNotActivated;
    else if (!snap.radioOn)
        snap.readyState = mbn::ReadyOff;
    else
        snap.readyState = mbn::ReadyInitialized;
    const bool usable = snap.readyState == mbn::ReadyInitialized;
    if (usable)
        snap.number = s.value(group + QStringLiteral("number"), QStringLiteral("+4915112345678")).toString();
    // With the radio off the signal is 0. Otherwise 45 is cut to 31, the highest level, while 99
    // stays as "unknown"; since larger values are first cut to 99, 150 also ends up as unknown.
    snap.signal = snap.radioOn ? qMin(99u, s.value(group + QStringLiteral("signal"), 20).toUInt()) : 0;
    if (snap.signal > 31 && snap.signal != mbn::SignalUnknown)
        snap.signal = 31;
    const QString registration = s.value(group + QStringLiteral("registration"), QStringLiteral("home")).toString();
    // Any other registration leaves the provider empty. An empty provider is what the rest of the
    // code takes as "not registered".
    if (usable && (registration == QLatin1String("home") || registration == QLatin1String("roaming") ||
                   registration == QLatin1String("partner"))) {
        snap.provider = s.value(group + QStringLiteral("provider"), QStringLiteral("Vespera Mobile")).toString();
        snap.dataClass = dataClassOf(s.value(group + QStringLiteral("dataClass"), QStringLiteral("LTE")).toString());
    }
    QMutexLocker lock(&m_mutex);
    // Losing the registration ends the connection, whichever thread happens to take the snapshot.
    // It does not come back with the registration; that takes a new connect request.
    if (snap.provider.isEmpty())
        m_connected = false;
    snap.connected = m_connected;
    return snap;
}

bool SimulatedModem::setConnected(bool connected)
{
    // The modem's own account changes before its completion is told; the poll tells the rest. A
    // disconnection is made even where the account cannot tell it (the failure is logged).
    if (!connected) {
        QMutexLocker lock(&m_mutex);
        m_connected = false;
    }
    const bool told = StationState(m_root).setValue(
        group + QStringLiteral("connection"), connected ? QStringLiteral("connected") : QStringLiteral("disconnected"));
    // Connecting goes the other way round from disconnecting: the flag is set only after the
    // station has taken the entry, so a failed write leaves the modem unconnected.
    if (connected && told) {
        QMutexLocker lock(&m_mutex);
        m_connected = true;
    }
    // Queued rather than called, so that the completion event the running job sends next goes out
    // before the state events of this poll.
    post([this] { poll(); });
    return told;
}

// Queued even when called from the event thread, so a job does not run inside its caller. Jobs run
// one at a time there, which is why m_last and m_heldAnswers need no lock.
void SimulatedModem::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_eventObject, std::move(job), Qt::QueuedConnection);
}

void SimulatedModem::postLater(int ms, std::function<void()> job)
{
    // The delay starts on the event thread, so the calling thread needs no event loop of its own.
    post([this, ms, job = std::move(job)] { QTimer::singleShot(ms, m_eventObject, job); });
}

void SimulatedModem::answerConnectionRequest(std::function<void()> answer)
{
    postLater(m_completeMs, [this, answer = std::move(answer)] {
        // Behind one still held, so that the answers keep the order of the requests.
        if (!m_heldAnswers.empty() ||
            StationState(m_root).value(group + QStringLiteral("holdConnection"), false).toBool())
            m_heldAnswers.push_back(answer);
        else
            answer();
    });
}

void SimulatedModem::releaseHeldAnswers()
{
    // The hold is asked for once, before the loop; when it is lifted, all waiting answers go out
    // together, oldest first.
    if (m_heldAnswers.empty() ||
        StationState(m_root).value(group + QStringLiteral("holdConnection"), false).toBool())
        return;
    while (!m_heldAnswers.empty()) {
        // Taken out of the queue before it runs, so the queue holds only answers still to be
        // given.
        const std::function<void()> answer = std::move(m_heldAnswers.front());
        m_heldAnswers.pop_front();
        answer();
    }
}

void SimulatedModem::poll()
{
    if (m_closing)
        return;
    StationState s(m_root);
    // Returning here leaves m_last and m_powerCut as they were, so what changed during a hang is
    // reported by the first poll after it.
    if (s.value(group + QStringLiteral("hang"), false).toBool())
        return; // a hung modem reports nothing
    // Comes before the snapshot, so that a connection made by a released answer is already part of
    // it.
    releaseHeldAnswers();
    const Snapshot now = snapshot();
    // While the modem is away, files stay in the inbox and are taken once it is back.
    if (now.available)
        takeInbox();
    Snapshot before = m_last;
    const bool first = !m_lastValid;
    bool cut = false;
    {
        QMutexLocker lock(&m_mutex);
        // Read and cleared in one step under the lock, so a cut noted by another thread meanwhile
        // is not lost. It follows snapshot(), whose own look may have set the flag.
        std::swap(cut, m_powerCut);
    }
    // Stored before any event is sent, because the returns below must not skip it; the comparisons
    // use the copy in before.
    m_last = now;
    m_lastValid = true;
    // Also records losses that did not pass through setConnected(), such as a lost registration or
    // supply.
    if (now.connected != before.connected || first)
        s.setValue(group + QStringLiteral("connection"),
                   now.connected ? QStringLiteral("connected") : QStringLiteral("disconnected"));
    if (first)
        return; // the program reads the state it starts with
    mbn::Interface *i = m_interface.get();
    auto each = [this](const std::function<void(mbn::EventSink &)> &f) { dispatch(f); };
    if (cut && before.available) {
        // Gone, however short the cut: whoever looks now sees a modem that starts anew.
        each([&](mbn::EventSink &e) { e.interfaceRemoval(i); });
        // These two are carried over into the blank snapshot; without them the blank, not the real
        // earlier state, would decide whether connectivityChanged is sent.
        const bool wasConnected = before.connected;
        const bool wasLanOnline = before.lanOnline;
        before = Snapshot();
        before.connected = wasConnected;
        before.lanOnline = wasLanOnline;
    }
    // The network list speaks for every road to the internet, the LAN as well as the modem, and
    // tells of each road that comes or goes, though the whole may stay online.
    const bool onlineNow = now.connected || now.lanOnline;
    if (now.connected != before.connected || now.lanOnline != before.lanOnline)
        each([&](mbn::EventSink &e) {
            // The mask is not zero even when offline, so a receiver has to test the internet bit.
            // If the modem disconnects while the LAN is up, the event still goes out, with 0x41.
            e.connectivityChanged(onlineNow ? (mbn::ConnectivityIpv4Internet | 0x1) : 0x1);
        });
    if (now.available != before.available) {
        // After an arrival the comparisons below go on and report the state the modem came with;
        // after a removal nothing more is said about it.
        each([&](mbn::EventSink &e) { now.available ? e.interfaceArrival(i) : e.interfaceRemoval(i); });
        if (!now.available)
            return;
    }
    if (!now.available)
        return;
    if (now.readyState != before.readyState)
        each([&](mbn::EventSink &e) { e.readyStateChange(i); });
    if (now.radioOn != before.radioOn)
        each([&](mbn::EventSink &e) { e.radioStateChange(i); });
    if (now.number != before.number)
        each([&](mbn::EventSink &e) { e.subscriberInformationChange(i); });
    // An arrival reports the registration even when there is none. The signal gets its own event
    // only in a poll where none of this changed.
    if (now.provider != before.provider || now.dataClass != before.dataClass ||
        (now.available != before.available))
        each([&](mbn::EventSink &e) { e.registerStateChange(i); });
    else if (now.signal != before.signal)
        each([&](mbn::EventSink &e) { e.signalStateChange(i); });
}

void SimulatedModem::takeInbox()
{
    QDir().mkpath(inboxPath());
    const QDir inbox(inboxPath());
    // Oldest file first, so that messages are stored in the order they came in.
    const QStringList names = inbox.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
    bool stored = false;
    for (const QString &name : names) {
        if (name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char('~')))
            continue; // still being written by an editor
        const QString path = inbox.filePath(name);
        // Only a file whose writer has closed it; where that cannot be told, one left alone a while.
        const openfiles::WriterState writer = openfiles::writerState(path);
        if (writer == openfiles::WriterState::Writing)
            continue;
        // A file changed 500 ms ago waits for a later poll, one changed 2500 ms ago is taken. A
        // modification time in the future gives a negative age and waits too.
        if (writer == openfiles::WriterState::Unknown &&
            QFileInfo(path).lastModified().msecsTo(QDateTime::currentDateTime()) < inboxQuietMs)
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = f.read(64 * 1024);
        f.close();
        QStringList pdus;
        // A .pdu file is taken as a finished PDU; only blanks and line breaks are removed, and the
        // content is not checked.
        if (name.endsWith(QLatin1String(".pdu"), Qt::CaseInsensitive)) {
            pdus << QString::fromLatin1(content).simplified().remove(QLatin1Char(' '));
        } else {
            // In other files the first line is the sender and the rest the text: "Info", line
            // break, "Hello", line break gives "Hello" from Info. One closing line break is
            // dropped, and a file with a single line is a sender with an empty text.
            const QString text = QString::fromUtf8(content);
            const int nl = text.indexOf(QLatin1Char('\n'));
            const QString sender = (nl < 0 ? text : text.left(nl)).trimmed();
            QString body = nl < 0 ? QString() : text.mid(nl + 1);
            if (body.endsWith(QLatin1Char('\n')))
                body.chop(1);
            pdus = deliverPdus(sender, body, QDateTime::currentDateTime());
        }
        // The file leaves the inbox only when every part is stored.
        bool all = true;
        for (const QString &pdu : qAsConst(pdus)) {
            const bool kept = storeMessage(pdu) > 0;
            stored = stored || kept;
            all = all && kept;
        }
        if (all)
            QFile::remove(path);
    }
    // One event for the whole round, however many messages it stored; their content is fetched
    // with smsRead().
    if (stored)
        dispatch([this](mbn::EventSink &sink) { sink.smsStatusChange(m_interface.get()); });
}

int SimulatedModem::storeMessage(const QString &pdu)
{
    QDir().mkpath(storePath());
    const QDir store(storePath());
    // Takes the lowest free index, so one freed by smsDelete() is used again: with 001 and 003
    // present, the new message becomes 002. Counting starts at 1, so a positive result means
    // stored and -1 means failed.
    for (int index = 1; index < 1000; ++index) {
        const QString path = store.filePath(QStringLiteral("%1.pdu").arg(index, 3, 10, QLatin1Char('0')));
        if (QFile::exists(path))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return -1;
        f.write(pdu.toLatin1() + "\n");
        return f.error() == QFile::NoError ? index : -1;
    }
    return -1; // store full
}

QStringList SimulatedModem::deliverPdus(const QString &sender, const QString &text, const QDateTime &stamp)
{
    // A number typed with blanks is still a number.
    QString digits = sender;
    digits.remove(QRegularExpression(QStringLiteral("\\s")));
    const bool international = digits.startsWith(QLatin1Char('+'));
    if (international)
        digits.remove(0, 1);
    bool numeric = !digits.isEmpty();
    for (QChar c : digits)
        numeric = numeric && c.isDigit();
    QString address;
    if (numeric) {
        // The length counts digits without the fill, and 91 marks an international number: "+49
        // 123" gives 05 91 94 21 F3.
        address = octet(digits.size()) + (international ? QStringLiteral("91") : QStringLiteral("81")) + swapped(digits);
    } else {
        const QByteArray name = septetParts(gsmSeptetsFromText(sender), 11).first();
        // A sender that is not a number goes out as text, type D0, cut to 11 septets. Its length
        // counts the half octets in use: the 4 septets of "Info" are 28 bits and give 7.
        address = octet((name.size() * 7 + 3) / 4) + QStringLiteral("D0") + packed(name);
    }
    // Each two-digit field is swapped, so hour 14 becomes 41. The zone octet is 00 whatever the
    // zone of the stamp.
    const QString when = swapped(stamp.toString(QStringLiteral("yyMMddhhmmss"))) + QStringLiteral("00");

    // Longer than one SMS: parts of 153 septets behind a concatenation header, as a network
    // delivers them.
    const QByteArray septets = gsmSeptetsFromText(text);
    // 160 septets still fit one SMS, while 161 plain characters become parts of 153 and 8. The 7
    // septets given up per part make room for the header.
    const QList<QByteArray> parts = septets.size() > 160 ? septetParts(septets, 153) : QList<QByteArray>{septets};
    static quint8 reference = 0;
    // One reference per text, shared by its parts so that a reader can join them. Single SMS use
    // one up as well, and after 255 it starts again at 0.
    ++reference;
    QStringList pdus;
    for (int i = 0; i < parts.size(); ++i) {
        const bool concatenated = parts.size() > 1;
        // No service-centre part; SMS-DELIVER, no more messages, a header when concatenated.
        QString pdu = QStringLiteral("00") + (concatenated ? QStringLiteral("44") : QStringLiteral("04"));
        pdu += address + QStringLiteral("0000") + when; // protocol identifier, GSM 7-bit, time stamp
        // Header length, element and its length, then reference, number of parts and this part's
        // number: part 2 of 3 with reference 7 gives 05 00 03 07 03 02.
        const QByteArray header = concatenated ? QStringLiteral("05 00 03 %1 %2 %3 ")
                                                     .arg(octet(reference), octet(parts.size()), octet(i + 1))
                                                     .toLatin1()
                                               : QByteArray();
        const QString userData = packed(parts.at(i), header);
        const int headerSeptets = concatenated ? 7 : 0;
        // The length counts septets, header included. Its 6 octets are 48 bits, filled up to 49 so
        // that the text starts on a septet: a full part gives 7 + 153 = 160, A0.
        pdu += octet(headerSeptets + parts.at(i).size()) + userData;
        pdus << pdu;
    }
    return pdus;
}

// Reads an SMS-SUBMIT field by field, with p at the next unread octet. On false the out arguments
// may be partly filled and must not be used.
bool SimulatedModem::decodeSubmit(const QString &pduText, QString &number, QString &smsc, QString &text)
{
    const QByteArray bytes = QByteArray::fromHex(pduText.toLatin1());
    // fromHex() skips characters that are not hexadecimal, so the comparison of sizes is what
    // refuses them, as well as an odd number of digits.
    if (bytes.size() * 2 != pduText.size() || bytes.isEmpty())
        return false;
    int p = 0;
    // Gives -1 past the end, so a PDU cut short shows up as a negative field. semiOctets has no
    // such check; its range has to be tested before the call.
    auto at = [&bytes](int i) { return i < bytes.size() ? int(uchar(bytes[i])) : -1; };
    auto semiOctets = [&bytes](int from, int count) {
        QString d;
        for (int i = 0; i < count; ++i) {
            const int b = uchar(bytes[from + i / 2]);
            const int nibble = i % 2 ? b >> 4 : b & 0x0F;
            d += QLatin1Char(char(nibble < 10 ? '0' + nibble : 'A' + nibble - 10));
        }
        return d;
    };
    const int smscLength = at(p++);
    if (smscLength < 0 || p + smscLength > bytes.size())
        return false;
    smsc.clear();
    // The length counts the type octet and the digit octets: 07 means 6 octets, or 12 digits with
    // a possible F at the end. A length of 0 leaves smsc empty, which the outbox log shows as "-".
    if (smscLength > 1) {
        smsc = semiOctets(p + 1, (smscLength - 1) * 2);
        if (smsc.endsWith(QLatin1Char('F')))
            smsc.chop(1);
        if (at(p) == 0x91)
            smsc.prepend(QLatin1Char('+'));
    }
    p += smscLength;
    const int first = at(p++);
    // The low two bits must say SMS-SUBMIT; the SMS-DELIVER texts that deliverPdus() builds, with
    // 04 or 44 here, are refused.
    if (first < 0 || (first & 0x03) != 1)
        return false;
    const int vpf = (first >> 3) & 0x03;
    const bool udhi = first & 0x40;
    p++; // message reference
    const int digits = at(p++);
    const int type = at(p++);
    // The length counts digits, so an odd number takes up one more half octet: 5 digits fill 3
    // octets. Only the counted digits are read, and the fill stays out of the number.
    if (digits < 0 || type < 0 || p + (digits + 1) / 2 > bytes.size())
        return false;
    number = semiOctets(p, digits);
    if (type == 0x91)
        number.prepend(QLatin1Char('+'));
    p += (digits + 1) / 2;
    p++; // protocol identifier
    const int dcs = at(p++);
    if (dcs < 0)
        return false;
    // The validity period takes no octet for format 0, one for format 2 and seven for the other
    // two.
    p += vpf == 2 ? 1 : vpf == 0 ? 0 : 7;
    const int udl = at(p++);
    if (udl < 0)
        return false;
    const QByteArray ud = bytes.mid(p);
    const int alphabet = (dcs >> 2) & 0x03;
    int headerOctets = udhi && !ud.isEmpty() ? uchar(ud[0]) + 1 : 0;
    if (alphabet == 0) {
        // In the 7-bit alphabet the length counts septets: 160 of them need 140 octets.
        if ((udl * 7 + 7) / 8 > ud.size())
            return false;
        // Rounds the header up to whole septets, undoing the fill bits: 6 octets give 7 septets,
        // so the text starts at bit 49. Without a header this is 0.
        const int headerSeptets = (headerOctets * 8 + 6) / 7;
        text = textFromGsmSeptets(unpackSeptets(ud, udl - headerSeptets, headerSeptets * 7));
    } else {
        if (udl > ud.size())
            return false;
        // In the other alphabets the length counts octets, header included.
        const QByteArray data = ud.mid(headerOctets, udl - headerOctets);
        if (alphabet == 2) {
            text.clear();
            // Two octets per character, high one first: 04 16 is U+0416. A single octet left at
            // the end is dropped.
            for (int i = 0; i + 1 < data.size(); i += 2)
                text += QChar(ushort((uchar(data[i]) << 8) | uchar(data[i + 1])));
        } else {
            text = QString::fromLatin1(data);
        }
    }
    return true;
}
