#pragma once

#include <QString>

class QThreadPool;

namespace ussd {
class UssdBackend;
}

// One USSD code sent over the default mobile broadband modem; the network's answer, or a text
// beginning "USSD-Error - ". A call blocks until the reply comes or the time-out ends it: run it
// on ussdRequestPool() (QtConcurrent::run) and collect the text with a QFutureWatcher.
// Nothing is thrown; no state is kept between calls.
QString sendUssdRequest(QString code);
// The same; "|" and tag follow every result, the error texts too.
QString sendUssdRequestForStatus(QString code, QString tag);
// The pool the requests run on: small and of its own, so that requests waiting for a network or
// modem that does not answer hold none of the global pool's threads.
QThreadPool *ussdRequestPool();

namespace ussdrequest {

// The end of a request whose reply does not come in time.
extern const QString timedOutText;

// How long a request waits for the network's reply: VESPERA_USSD_TIMEOUT_MS (milliseconds),
// else 60000 ms.
int timeoutMs();

// The requests on a backend of the caller's choice, with a time-out of its choice.
QString send(const QString &code, ussd::UssdBackend &backend, int timeoutMs);
QString sendForStatus(const QString &code, const QString &tag, ussd::UssdBackend &backend, int timeoutMs);

} // namespace ussdrequest
