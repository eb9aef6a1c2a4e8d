#pragma once

#include "platform/ussd/ussdplatform.h"

#include <QHash>

#include <atomic>

// The simulated modem's USSD service. Its state is read from "station.ini" of the station root
// at every call, so that a person or a test can change it while Vespera runs:
//   modem/present       false: no modem, so no network account (default true); so also
//                       outputs/modemPower off and modem/sim absent
//   modem/radio         off: deregistered from the network
//   modem/sim           locked: never registered (registration none)
//   modem/account       inactive: the network refuses the registration (denied)
//   modem/hang          true: the modem passes no request on, no reply ever comes
//   modem/registration  home, roaming, partner, searching, deregistered, denied, none or a
//                       number; any other text is a state the platform does not know (default home)
//   ussd/mode           answer (default): the answer table replies; fail: the send fails;
//                       cancel: the send ends as cancelled; hang: no reply ever comes;
//                       NoActionRequired, ActionRequired, Terminated, OtherLocalClient,
//                       OperationNotSupported, NetworkTimeout: the table's answer with that code
//   ussd/dcs            data coding scheme the network announces with its replies (default 15);
//                       the text is in UCS2 for the UCS2 schemes, else in the GSM 7-bit alphabet
//   ussd/error          description that a failed send records (default none: the system's text)
// Answers come from "modem/ussd.txt" (StationRoot::ussdAnswerTableFile); a code that is not in
// it gets OperationNotSupported without text.
class SimulatedUssdBackend : public ussd::UssdBackend
{
public:
    // rootPath empty: the station root of the moment (StationRoot::path()).
    explicit SimulatedUssdBackend(const QString &rootPath = QString());

    int availableNetworkAccountCount() override;
    int networkRegistrationState() override;
    QString currentNetworkAccountId() override;
    std::unique_ptr<ussd::UssdSession> createSessionFromNetworkAccountId(const QString &accountId) override;

    // "code<TAB>answer" per line; "\n" in an answer stands for a line feed.
    static QHash<QString, QString> parseAnswerTable(const QString &text);

    struct Counters
    {
        std::atomic<int> sessionsCreated{0};
        std::atomic<int> sessionsClosed{0};
        std::atomic<int> messagesSent{0};
    };
    const Counters &counters() const { return *m_counters; }

private:
    QString root() const;

    QString m_root;
    std::shared_ptr<Counters> m_counters;
};
