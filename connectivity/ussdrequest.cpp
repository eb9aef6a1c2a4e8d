/*
 * Carries one USSD code to the modem and brings back one text, either the network's answer or an
 * error beginning "USSD-Error - ". The two public request functions fetch the backend and the
 * time-out and go through guarded to exchange, which checks account and registration, opens a
 * session, sends the code and decodes the reply. Failures become texts on the way, because the
 * callers run on pool threads and have nothing else to look at. The status variant differs in
 * closing a network menu earlier and in adding its tag to the result.
 */
#include "connectivity/ussdrequest.h"

#include "platform/ussd/ussdplatform.h"

#include <QLoggingCategory>
#include <QThreadPool>

Q_LOGGING_CATEGORY(lcUssd, "vespera.connectivity.ussd")

namespace ussdrequest {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be visible in this file only.
const QString timedOutText = QStringLiteral("USSD-Error - No reply from the network in time");

namespace {

// UssdConsoleDialog tells errors from answers by the leading "USSD-Error", so the texts here must
// keep that beginning.
const QString errorPrefix = QStringLiteral("USSD-Error - ");
const QString unknownError = QStringLiteral("USSD-Error - Unknown Error");

// Works in two stages with a try block each. The session is declared outside both, so it outlives
// the operation and is released on every return. Exceptions other than PlatformError from the
// first stage are left to guarded.
QString exchange(const QString &code, ussd::UssdBackend &backend, int timeout, bool forStatus)
{
    using namespace ussd;

    // Steps before the exchange: a failing platform call ends the request with its description.
    std::unique_ptr<UssdSession> session;
    try {
        if (backend.availableNetworkAccountCount() <= 0)
            return QStringLiteral("USSD-Error - No network account ID found");

        // Only Home, Roaming and Partner go on to the exchange; every other state, unknown values
        // included, ends the request here with its own text.
        switch (backend.networkRegistrationState()) {
        case RegistrationNone:
            return QStringLiteral("USSD-Error - Network Registration None");
        case Deregistered:
            return QStringLiteral("USSD-Error - Deregistered from Network");
        case Searching:
            return QStringLiteral("USSD-Error - Searching Network");
        case Home:
            qCDebug(lcUssd) << "USSD - Registered to Home network";
            break;
        case Roaming:
            qCDebug(lcUssd) << "USSD - Registered to Roaming";
            break;
        case Partner:
            qCDebug(lcUssd) << "USSD - Registered to Partner";
            break;
        case Denied:
            return QStringLiteral("USSD-Error - Network Registration Denied");
        default:
            return QStringLiteral("USSD-Error - Network Registration Error");
        }

        qCDebug(lcUssd) << "Sending USSD request";
        session = backend.createSessionFromNetworkAccountId(backend.currentNetworkAccountId());
        if (!session)
            return QStringLiteral("USSD-Error - No USSD session");
    } catch (const PlatformError &e) {
        return errorPrefix + e.message();
    }

    // The exchange itself.
    try {
        const UssdMessage message(code);
        const std::shared_ptr<UssdOperation> operation = session->sendMessageAndGetReplyAsync(message);
        // Thrown so that the handler below words it like any other failing platform call.
        if (!operation)
            throw PlatformError(ErrorUnspecified);
        // A network that never answers must not hold the pool thread for ever.
        if (operation->waitFor(std::chrono::milliseconds(timeout)) == UssdOperation::Status::Started) {
            operation->cancel();
            return timedOutText;
        }
        const UssdReply reply = operation->results();
        // Relies on the order of the result codes: those up to ActionRequired can carry a message,
        // those above it are treated as having none.
        if (reply.resultCode > ActionRequired)
            return QStringLiteral("USSD-Error - No response message");
        if (!reply.message)
            return QStringLiteral("USSD-Error - Reply without message");

        const bool actionRequired = reply.resultCode == ActionRequired;
        // Lets the paths below call closeMenu freely: the session is closed at most once, and only
        // if the network expects a further input.
        bool closed = false;
        // A menu that the network opens is never continued: one question, one answer.
        const auto closeMenu = [&] {
            if (actionRequired && !closed) {
                closed = true;
                session->close();
            }
        };
        QString text = reply.message->payloadAsText();
        if (forStatus)
            closeMenu();
        if (!text.isEmpty()) {
            closeMenu();
            return text;
        }
        // No text under the network's scheme: try the GSM default alphabet.
        reply.message->setDataCodingScheme(15);
        // The same payload is decoded a second time, now under the scheme just set; only if this
        // is empty too is the reply given up as unreadable.
        text = reply.message->payloadAsText();
        closeMenu();
        return text.isEmpty() ? QStringLiteral("USSD-Error - Unsupported data coding scheme") : text;
    } catch (const PlatformError &e) {
        qCDebug(lcUssd) << "error";
        return errorPrefix + e.message();
    } catch (...) {
        if (forStatus)
            qCDebug(lcUssd) << "error USSD";
        return unknownError;
    }
}

QString guarded(const QString &code, ussd::UssdBackend &backend, int timeout, bool forStatus)
{
    // Nothing may leave a pool thread as an exception: the watcher would throw it into the GUI.
    try {
        return exchange(code, backend, timeout, forStatus);
    } catch (...) {
        return unknownError;
    }
}

} // namespace

// Unset, "abc", "0" and "-5" all give 60000; "1500" gives 1500. A wait of zero or less can
// therefore not be configured.
int timeoutMs()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("VESPERA_USSD_TIMEOUT_MS", &ok);
    return ok && value > 0 ? value : 60000;
}

QString send(const QString &code, ussd::UssdBackend &backend, int timeout)
{
    return guarded(code, backend, timeout, false);
}

// The answer "Balance 5" with the tag "7" becomes "Balance 5|7". The network's text may hold a bar
// itself, so a reader should look for the last one, which works as long as the tag has none.
QString sendForStatus(const QString &code, const QString &tag, ussd::UssdBackend &backend, int timeout)
{
    QString result = guarded(code, backend, timeout, true);
    result += QLatin1Char('|');
    result += tag;
    return result;
}

} // namespace ussdrequest

namespace {

// No backend (it could not be made): the same as a machine without a modem.
std::shared_ptr<ussd::UssdBackend> backendOrNull()
{
    // Caught here because this runs outside guarded, where an exception would leave the pool
    // thread through the future.
    try {
        return ussd::defaultBackend();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

QThreadPool *ussdRequestPool()
{
    // Built once, on first use, even if several threads ask together. It is never deleted: the
    // destructor of QThreadPool waits for running jobs and would hold up the program's end until
    // they are through.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        // A fifth request queues until one of four ends. Its time-out starts only when it runs, so
        // its caller can wait longer than timeoutMs().
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return pool;
}

QString sendUssdRequest(QString code)
{
    // Held for the whole call, since send works on a plain reference to the backend.
    const std::shared_ptr<ussd::UssdBackend> backend = backendOrNull();
    if (!backend)
        return QStringLiteral("USSD-Error - No network account ID found");
    return ussdrequest::send(code, *backend, ussdrequest::timeoutMs());
}

QString sendUssdRequestForStatus(QString code, QString tag)
{
    const std::shared_ptr<ussd::UssdBackend> backend = backendOrNull();
    if (!backend)
        return QStringLiteral("USSD-Error - No network account ID found|") + tag;
    return ussdrequest::sendForStatus(code, tag, *backend, ussdrequest::timeoutMs());
}
