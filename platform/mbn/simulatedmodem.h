#pragma once

#include "platform/mbn/mbn.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class QThread;
class QTimer;

// The simulated station's mobile broadband modem. Its state is read from "station.ini" of the
// station root at every call, so a person or a test can change it while Vespera runs:
//
//   modem/present        the modem is plugged in (bool, default true)
//   modem/sim            present | absent | locked (default present)
//   modem/account        active | inactive (default active)
//   modem/radio          on | off, the modem's software radio (default on)
//   modem/signal         0..31, or 99 for unknown (default 20)
//   modem/registration   home | roaming | partner (registered) | searching | deregistered |
//                        denied | none (default home)
//   modem/provider       network name while registered (default "Vespera Mobile")
//   modem/dataClass      GPRS, EDGE, UMTS, HSPA, LTE or the numeric data class (default LTE)
//   modem/manufacturer, modem/model, modem/number, modem/imei
//   modem/defaultProfiles  number of default connection profiles with an access string (default 1)
//   modem/hang           every call blocks until the key is cleared (bool)
//   modem/holdConnection connect and disconnect requests are taken but answered only once the
//                        key is cleared, in the order made (bool; a network slow to connect)
//   network/lan          the station's LAN reaches the internet (bool, default false; the
//                        prepared station sets it): the internet flag counts it as the network
//                        list does, beside the modem's data connection; the network list's
//                        event comes whenever either road comes or goes
// Written by the modem:
//   modem/connection     connected | disconnected, the data connection
//
// Power: the IO-Warrior's modem output ("outputs/modemPower", "outputs/modemPowerCycles" written
// by the simulated IO-Warrior) cuts the supply; the modem then disappears and comes back
// bootMs after the supply returns. modem/present is the plug, kept apart from the supply.
//
// SMS: a file dropped into "modem/inbox/" of the station root is received once its writer has
// closed it (where that cannot be told, once it has not changed for 2 s): a ".pdu" file holds an
// SMS-DELIVER PDU in hexadecimal and is stored as it is; any other file holds the sender's number
// on its first line and the text below and is stored as an SMS-DELIVER PDU. Stored messages
// live in "modem/store/" until deleted. Every sent PDU is appended with its decoded text to
// "modem/outbox.log".
//
// Events come from a thread of the modem's own, which also looks at the state every pollMs.
class SimulatedModem : public mbn::Service
{
public:
    // pollMs, bootMs, completeMs: -1 takes VESPERA_MODEM_POLL_MS (default 500),
    // VESPERA_MODEM_BOOT_MS (default 2000), VESPERA_MODEM_COMPLETE_MS (default 200).
    explicit SimulatedModem(const QString &stationRoot, int pollMs = -1, int bootMs = -1, int completeMs = -1);
    ~SimulatedModem() override;

    mbn::Hr getInterfaces(QList<std::shared_ptr<mbn::Interface>> &interfaces) override;
    mbn::Hr isConnectedToInternet(bool &online) override;
    mbn::Hr advise(const std::shared_ptr<mbn::EventSink> &sink) override;
    void unadvise(const std::shared_ptr<mbn::EventSink> &sink) override;

    QString inboxPath() const;
    QString storePath() const;
    QString outboxLogPath() const;

    // SMS-DELIVER PDUs (with an empty service-centre part) of a text from sender, in the GSM
    // default alphabet: one, or the parts of a concatenated SMS when the text is longer than one.
    // Blanks in a sender's number are dropped.
    static QStringList deliverPdus(const QString &sender, const QString &text, const QDateTime &stamp);
    // Reads an SMS-SUBMIT PDU with its service-centre part; false when it is none.
    static bool decodeSubmit(const QString &pdu, QString &number, QString &smsc, QString &text);

private:
    friend class SimulatedModemInterface;
    struct Snapshot
    {
        bool available = false;
        quint32 readyState = 0;
        bool radioOn = false;
        quint32 signal = 0;
        QString provider;
        quint32 dataClass = 0;
        QString number;
        bool connected = false;
        bool lanOnline = false;
    };

    Snapshot snapshot();
    bool available();
    void poll();
    void takeInbox();
    int storeMessage(const QString &pdu);
    // Blocks while modem/hang is set; false when the modem went away meanwhile.
    bool waitWhileHung();
    void post(std::function<void()> job);
    void postLater(int ms, std::function<void()> job);
    // The answer to a connect or disconnect request: after completeMs, or held while
    // modem/holdConnection is set.
    void answerConnectionRequest(std::function<void()> answer);
    void releaseHeldAnswers();
    std::vector<std::shared_ptr<mbn::EventSink>> sinks();
    void dispatch(const std::function<void(mbn::EventSink &)> &call);
    // False where the station file could not take the modem's account of it.
    bool setConnected(bool connected);

    QString m_root;
    int m_pollMs;
    int m_bootMs;
    int m_completeMs;
    QThread *m_thread = nullptr;
    QObject *m_eventObject = nullptr;
    QMutex m_mutex;
    QMutex m_dispatchMutex;
    std::vector<std::shared_ptr<mbn::EventSink>> m_sinks;
    std::shared_ptr<mbn::Interface> m_interface;
    bool m_connected = false;
    bool m_powered = true;
    bool m_powerCut = false;
    qint64 m_powerCycles = -1;
    QDateTime m_bootDone;
    quint32 m_nextRequest = 1;
    Snapshot m_last;
    bool m_lastValid = false;
    std::atomic<bool> m_closing{false};
    // Touched only in the modem's own thread.
    std::deque<std::function<void()>> m_heldAnswers;
};
