#pragma once

#include "reporting/mailorigin.h"

#include <QFutureWatcher>
#include <QMetaType>
#include <QObject>
#include <QString>

// What a SIM credit query was started for. Each query holds its own, so the step after its answer
// neither reads it back out of the answer's text nor from a field that a later query rewrites.
struct CreditRequest
{
    enum class Kind
    {
        StatusMail,
        StatusSms
    };
    Kind kind = Kind::StatusMail;
    // As checked by the caller, ";" between them: mail addresses or phone numbers.
    QString receivers;
    // The extra line of a status mail; unused for the SMS.
    QString extra;
    // The daily status SMS: receivers whose SMS no modem took are tried again with its retries.
    bool retryUnsent = false;
    // Who asked for the status mail, for its outcome.
    MailOrigin origin{};

    // What the query appends to its result after "|".
    QString tag() const;
};
Q_DECLARE_METATYPE(CreditRequest)

// One running credit query and its request. answered() comes once, with the network's reply
// without the tag (or a "USSD-Error" text), and the query deletes itself afterwards.
class CreditQuery : public QObject
{
    Q_OBJECT

public:
    CreditQuery(const CreditRequest &request, QObject *parent);

    void start(const QFuture<QString> &future);
    const CreditRequest &request() const { return m_request; }

    // The reply part of a result: what stands before the "|" and the tag the query was given.
    static QString reply(const QString &result, const QString &tag);

signals:
    void answered(const CreditRequest &request, const QString &reply);

private:
    void finish();

    CreditRequest m_request;
    QFutureWatcher<QString> m_watcher;
};
