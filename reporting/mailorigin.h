#pragma once

#include <QMetaType>
#include <QString>

// Who asked for a status mail, and for whom. It travels with the request, through the credit
// query and the e-mail worker, and comes back with the mail's outcome, so that each outcome
// reaches the one who asked however many mails are under way.
struct MailOrigin
{
    enum class Kind
    {
        // The test mail, or a caller that is told in the status bar only.
        Test,
        // The daily status mail and its retries.
        Daily,
        // A mail asked for by an SMS command.
        Sms
    };
    Kind kind = Kind::Test;
    // The number an SMS request came from.
    QString requester;
    // As checked, ";" between them.
    QString receivers;
};
Q_DECLARE_METATYPE(MailOrigin)

// What became of one mail request.
struct MailOutcome
{
    bool sent = false;
    // The worker's text for the status bar: "E-Mail successfully sent" or why not.
    QString message;
    // Why it failed in the server's own words, or the connection's where no server answered;
    // empty where the message says it all. Outside text: quote it before it is shown.
    QString reason;
};
Q_DECLARE_METATYPE(MailOutcome)
