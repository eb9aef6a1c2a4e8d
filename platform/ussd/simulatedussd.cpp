/*
 * Plays a modem with a USSD service from the settings in station.ini and an answer table. The
 * backend answers account and registration queries from the modem's condition and hands out
 * sessions for its one account id. A session settles each message during the send call: the
 * operation it returns has already ended, or, for a hang, stays started for good. Settings and
 * table are read again at each use, so edits take effect with the next call. Backend and sessions
 * share only the counters.
 */
#include "platform/ussd/simulatedussd.h"

#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QFile>

using namespace ussd;

namespace {

// The one account there is: currentNetworkAccountId returns it and
// createSessionFromNetworkAccountId accepts nothing else.
const QString accountId = QStringLiteral("{5A1E0C2B-USSD-SIM0-0000-000000000001}");

// Numbers are tried first and passed through unchecked, so "7" gives 7 whether or not a state has
// that value. Names match regardless of case and outer blanks; other text, also empty text, gives
// 99.
int registrationFromText(const QString &text)
{
    static const QHash<QString, int> states = {
        {QStringLiteral("none"), RegistrationNone}, {QStringLiteral("deregistered"), Deregistered},
        {QStringLiteral("searching"), Searching},   {QStringLiteral("home"), Home},
        {QStringLiteral("roaming"), Roaming},       {QStringLiteral("partner"), Partner},
        {QStringLiteral("denied"), Denied},
    };
    const QString key = text.trimmed().toLower();
    bool isNumber = false;
    const int number = key.toInt(&isNumber);
    if (isNumber)
        return number;
    // A state the platform does not publish.
    return states.value(key, 99);
}

// Expects the mode trimmed and in lower case, as the keys are. found tells a forced result code
// from the plain "answer" mode, which also gets NoActionRequired but leaves the table to decide.
int resultCodeFromMode(const QString &mode, bool *found)
{
    static const QHash<QString, int> codes = {
        {QStringLiteral("noactionrequired"), NoActionRequired},
        {QStringLiteral("actionrequired"), ActionRequired},
        {QStringLiteral("terminated"), Terminated},
        {QStringLiteral("otherlocalclient"), OtherLocalClient},
        {QStringLiteral("operationnotsupported"), OperationNotSupported},
        {QStringLiteral("networktimeout"), NetworkTimeout},
    };
    const auto it = codes.constFind(mode);
    *found = it != codes.constEnd();
    return *found ? it.value() : NoActionRequired;
}

// The simulated modem's condition, as far as USSD sees it (the keys of the simulated modem).
struct ModemCondition
{
    bool there = true; // present and powered
    // Only sending looks at this; account and registration queries still answer while the modem
    // hangs.
    bool hung = false;
    bool simInserted = true;
    bool simLocked = false;
    bool accountActive = true;
    bool radioOn = true;
};

// Takes one snapshot of the settings. A missing key means a working modem: an unset
// "outputs/modemPower" reads as empty, which is not "off".
ModemCondition modemCondition(const QString &root)
{
    StationState state(root);
    ModemCondition c;
    c.there = state.value(QStringLiteral("modem/present"), true).toBool() &&
              state.value(QStringLiteral("outputs/modemPower")).toString() != QLatin1String("off");
    c.hung = state.value(QStringLiteral("modem/hang"), false).toBool();
    // One key feeds two flags: "locked" means inserted and locked, and any text other than
    // "absent" counts as inserted.
    const QString sim = state.value(QStringLiteral("modem/sim"), QStringLiteral("present")).toString();
    c.simInserted = sim != QLatin1String("absent");
    c.simLocked = sim == QLatin1String("locked");
    c.accountActive = state.value(QStringLiteral("modem/account"), QStringLiteral("active")).toString() !=
                      QLatin1String("inactive");
    c.radioOn = state.value(QStringLiteral("modem/radio"), QStringLiteral("on")).toString() != QLatin1String("off");
    return c;
}

// Keeps the folder it was created with, so a later change of the station root reaches new sessions
// only. Shared ownership of the counters lets a session outlive its backend.
class SimulatedSession : public UssdSession
{
public:
    SimulatedSession(QString root, std::shared_ptr<SimulatedUssdBackend::Counters> counters)
        : m_root(std::move(root)), m_counters(std::move(counters))
    {
        ++m_counters->sessionsCreated;
    }

    // The hung modem is checked before "ussd/mode" and so overrides it. A mode that is not listed,
    // "answer" among them, goes on to the table.
    std::shared_ptr<UssdOperation> sendMessageAndGetReplyAsync(const UssdMessage &message) override
    {
        ++m_counters->messagesSent;
        auto operation = std::make_shared<UssdOperation>();
        // The operation stays in Started, so a caller's waitFor runs to its timeout unless the
        // operation is cancelled.
        if (modemCondition(m_root).hung)
            return operation; // a hung modem passes nothing on: no answer ever comes
        StationState state(m_root);
        const QString mode =
            state.value(QStringLiteral("ussd/mode"), QStringLiteral("answer")).toString().trimmed().toLower();
        if (mode == QLatin1String("hang"))
            return operation; // the network never answers
        if (mode == QLatin1String("fail")) {
            // With "ussd/error" unset the description is empty, and PlatformError falls back to
            // the system's text for ErrorNotReady.
            operation->fail(
                PlatformError(ErrorNotReady, state.value(QStringLiteral("ussd/error")).toString()));
            return operation;
        }
        if (mode == QLatin1String("cancel")) {
            operation->cancel();
            return operation;
        }

        bool forced = false;
        int resultCode = resultCodeFromMode(mode, &forced);
        const QString code = message.payloadAsText();
        // An answer file that exists but cannot be opened throws out of the send itself, and no
        // operation is returned.
        const QHash<QString, QString> table = answers();
        const auto it = table.constFind(code);
        // A forced code survives a missing entry: mode "terminated" with a code not in the table
        // gives Terminated and empty text, while mode "answer" gives OperationNotSupported.
        if (it == table.constEnd() && !forced)
            resultCode = OperationNotSupported;
        const QString text = it == table.constEnd() ? QString() : it.value();

        bool schemeOk = false;
        // Text that is not a number falls back to 15. The scheme is sent along with the payload
        // because the receiver decodes by it: 72 (0x48) selects UCS2.
        const int scheme = state.value(QStringLiteral("ussd/dcs"), 15).toInt(&schemeOk);
        UssdReply reply;
        reply.resultCode = resultCode;
        reply.message =
            std::make_shared<UssdMessage>(encode(text, schemeOk ? scheme : 15), schemeOk ? scheme : 15);
        operation->complete(reply);
        return operation;
    }

    // Only counts; operations already handed out are left as they are.
    void close() override { ++m_counters->sessionsClosed; }

private:
    // UCS2 goes high byte first, as payloadAsText reads it: U+00E9 becomes 00 E9. All other
    // schemes get the GSM alphabet.
    static QByteArray encode(const QString &text, int scheme)
    {
        if (!UssdMessage::isUcs2Scheme(scheme))
            return UssdMessage::toGsm7(text);
        QByteArray bytes;
        for (const QChar c : text) {
            bytes.append(char(c.unicode() >> 8));
            bytes.append(char(c.unicode() & 0xFF));
        }
        return bytes;
    }

    // Without a file the built-in answers apply; an existing but empty file gives an empty table,
    // so no code has an answer.
    QHash<QString, QString> answers() const
    {
        QFile file(StationRoot::ussdAnswerTableFile(m_root));
        if (!file.exists())
            return SimulatedUssdBackend::parseAnswerTable(StationRoot::defaultUssdAnswers());
        if (!file.open(QIODevice::ReadOnly))
            throw PlatformError(ErrorNotReady);
        // Reads at most 1 MiB (1 << 20 bytes); whatever follows is ignored.
        return SimulatedUssdBackend::parseAnswerTable(QString::fromUtf8(file.read(1 << 20)));
    }

    QString m_root;
    std::shared_ptr<SimulatedUssdBackend::Counters> m_counters;
};

} // namespace

SimulatedUssdBackend::SimulatedUssdBackend(const QString &rootPath)
    : m_root(rootPath), m_counters(std::make_shared<Counters>())
{
}

// Resolved at every call, so a backend without a path of its own follows the current station root.
QString SimulatedUssdBackend::root() const
{
    return m_root.isEmpty() ? StationRoot::path() : m_root;
}

// A locked SIM, a refused account or a switched-off radio still leaves the account in place; those
// show in the registration state.
int SimulatedUssdBackend::availableNetworkAccountCount()
{
    // Without a modem, its power or a SIM there is no network account.
    const ModemCondition c = modemCondition(root());
    return c.there && c.simInserted ? 1 : 0;
}

// The order of the checks sets the precedence: radio off hides a locked SIM, and a locked SIM
// hides an inactive account. "modem/registration" counts only when none of them applies.
int SimulatedUssdBackend::networkRegistrationState()
{
    const ModemCondition c = modemCondition(root());
    if (!c.there || !c.simInserted)
        throw PlatformError(ErrorNotReady);
    if (!c.radioOn)
        return Deregistered;
    // A SIM that waits for its PIN never reaches a network; the network refuses a SIM without an
    // active account.
    if (c.simLocked)
        return RegistrationNone;
    if (!c.accountActive)
        return Denied;
    return registrationFromText(
        StationState(root()).value(QStringLiteral("modem/registration"), QStringLiteral("home")).toString());
}

QString SimulatedUssdBackend::currentNetworkAccountId()
{
    const ModemCondition c = modemCondition(root());
    if (!c.there || !c.simInserted)
        throw PlatformError(ErrorNotReady);
    return accountId;
}

// Checks the id alone; the modem's condition is not looked at here.
std::unique_ptr<UssdSession> SimulatedUssdBackend::createSessionFromNetworkAccountId(const QString &id)
{
    if (id != accountId)
        throw PlatformError(ErrorNotReady, QStringLiteral("Unknown network account"));
    return std::make_unique<SimulatedSession>(root(), m_counters);
}

// Only the first tab separates, so an answer may contain tabs. When a code occurs twice, the later
// line wins.
QHash<QString, QString> SimulatedUssdBackend::parseAnswerTable(const QString &text)
{
    QHash<QString, QString> table;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Files with Windows line ends would otherwise leave a carriage return at the end of each
        // answer.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int tab = line.indexOf(QLatin1Char('\t'));
        // Skips lines without a tab (-1) and lines with an empty code (0).
        if (tab <= 0)
            continue;
        QString answer = line.mid(tab + 1);
        answer.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        table.insert(line.left(tab), answer);
    }
    return table;
}
