// The e-mail worker against real SMTP servers: STARTTLS, SSL and plain; login failures, refused
// and silent servers; the order of requests; no password in any output.
#include "reporting/sendemailthread.h"
#include "tests/platform/childstarts.h"
#include "tests/platform/descriptors.h"
#include "tests/reporting/mailtestserver.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

// Grows over the whole run and is not cleared between tests, so a search for the password also
// covers what earlier tests logged.
QStringList capturedLog;
QtMessageHandler previousHandler = nullptr;

// Records the message and hands it on to the handler that was installed before, so that it still
// appears in the test output. previousHandler is null until initTestCase has run.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    capturedLog << text;
    if (previousHandler)
        previousHandler(type, context, text);
}

// Listening without a port number lets the system pick a free one. The number is read while the
// server still listens; once it is closed, a connection to that port is refused at once instead of
// timing out.
int closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort(); // closed again when s goes
}

// The ten hex digits let a test find its own mail among those the servers have received from other
// tests. The "ü" makes the subject and sender name non-ASCII, so each mail with such an ID also
// goes through the header encoding.
QString uniqueId()
{
    return QStringLiteral("Süd-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
}

// A worker in a thread of its own, as the main window runs it; requests reach it queued.
struct ThreadedWorker
{
    QThread thread;
    SendEmailThread *worker;

    // The worker moves before the thread starts, so its slots run in the new thread from the first
    // request on. It is deleted there as well: deleteLater is tied to finished, and a QThread
    // still carries out deferred deletions after its event loop has ended. Nothing else here
    // deletes it.
    explicit ThreadedWorker(int waitMs = 1500) : worker(new SendEmailThread(waitMs))
    {
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
    }
    // A QThread must not be destroyed while it runs, so the thread is stopped here too when a
    // check has left the test early. After an explicit stop() the second call returns at once.
    ~ThreadedWorker() { stop(); }

    // The slot is looked up by name at run time, so the types and order of the arguments must
    // match its signature; the compiler does not notice a mismatch. The request has no login,
    // connection type 0, one receiver and no attachment, and send() returns before the worker has
    // started on it.
    void send(int port, const QString &id, const QString &server = QStringLiteral("127.0.0.1"))
    {
        QMetaObject::invokeMethod(worker, "slotSendEmail", Qt::QueuedConnection, Q_ARG(QString, id),
                                  Q_ARG(QString, server), Q_ARG(QString, QString()),
                                  Q_ARG(QString, QString()),
                                  Q_ARG(QString, QStringLiteral("station@example.org")), Q_ARG(int, 0),
                                  Q_ARG(int, port), Q_ARG(QStringList, {QStringLiteral("a@b.org")}),
                                  Q_ARG(QString, QStringLiteral("text")), Q_ARG(QStringList, {}));
    }
    // quit() takes effect when the worker returns to its event loop, so a request in progress is
    // finished first. False means the thread was still running after 5 seconds, which the tests
    // take as a worker that hangs.
    bool stop()
    {
        thread.quit();
        return thread.wait(5000);
    }
};

} // namespace

// Sends mails through SendEmailThread and checks two ends: the text of signalMessage, and what the
// test servers say they received. initTestCase runs first and fills the shared ports and login
// from the server fixture. Most tests call the slot directly, so the request is over when the call
// returns; where the test itself must play the server, start a child or queue several requests, a
// ThreadedWorker runs the request while the test thread goes on.
class TestSendEmail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sendsMailWithAttachments_data();
    void sendsMailWithAttachments();
    void failuresAreReported_data();
    void failuresAreReported();
    void silentServerTimesOut();
    void strictReaderAcceptsTheMail_data();
    void strictReaderAcceptsTheMail();
    void nonAsciiAddressNeedsSmtpUtf8();
    void untrustedCertificateIsNamed_data();
    void untrustedCertificateIsNamed();
    void nothingOnStdout();
    void serverSilentAfterDataFreesTheWorker();
    void childStartedDuringATransferHoldsNothing_data();
    void childStartedDuringATransferHoldsNothing();
    void passwordNotSentInClear();
    void requestsServedInOrder();

private:
    // Ports, login and certificate path of the running test servers, by key such as
    // SMTP_PLAIN_PORT.
    QMap<QString, QString> facts;
    // Holds the attachment files the tests write; it is removed together with the test object.
    QTemporaryDir dir;
    QString user, password;
};

void TestSendEmail::initTestCase()
{
    facts = mailtest::serverFacts();
    // A failure in initTestCase makes QtTest skip the other tests, so without the servers there is
    // one clear message instead of a row of connection errors.
    QVERIFY2(!facts.isEmpty(), "the smtptls fixture has not run");
    // With this variable set the worker accepts the test server's certificate.
    // untrustedCertificateIsNamed takes it away for one request and puts it back.
    qputenv("VESPERA_SMTP_CA_FILE", facts.value(QStringLiteral("SMTP_CA")).toLocal8Bit());
    user = facts.value(QStringLiteral("SMTP_USER"));
    password = facts.value(QStringLiteral("SMTP_PASSWORD"));
    // An empty password would spoil later checks: failuresAreReported searches the log for it, and
    // each string contains the empty one.
    QVERIFY(!password.isEmpty());
    previousHandler = qInstallMessageHandler(capture);
    // Debug messages are switched on so that the search for the password covers them as well.
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.*.debug=true"));
}

void TestSendEmail::sendsMailWithAttachments_data()
{
    QTest::addColumn<QString>("portKey");
    QTest::addColumn<int>("connectionType");
    QTest::addColumn<bool>("login");
    QTest::addColumn<bool>("withAttachments");
    QTest::newRow("STARTTLS with login") << "SMTP_STARTTLS_PORT" << 2 << true << true;
    QTest::newRow("type 3 is STARTTLS") << "SMTP_STARTTLS_PORT" << 3 << true << false;
    QTest::newRow("type -1 is STARTTLS") << "SMTP_STARTTLS_PORT" << -1 << true << false;
    QTest::newRow("SSL with login") << "SMTP_SSL_PORT" << 1 << true << true;
    // Type 0 asks for a plain connection, yet with a password the worker changes to STARTTLS.
    // passwordNotSentInClear covers the server that cannot do that.
    QTest::newRow("plain type with a password is upgraded") << "SMTP_STARTTLS_PORT" << 0 << true << false;
    QTest::newRow("plain without login") << "SMTP_PLAIN_PORT" << 0 << false << true;
}

void TestSendEmail::sendsMailWithAttachments()
{
    QFETCH(QString, portKey);
    QFETCH(int, connectionType);
    QFETCH(bool, login);
    QFETCH(bool, withAttachments);

    const QString id = uniqueId();
    // The text already holds "=3D", which a reader would turn into "=" if the equals sign went out
    // unencoded. The degree sign adds a non-ASCII character.
    const QString text =
        QStringLiteral("Dear User,\n\nCurrent temperature: 12.3 \u00b0C\nline & more; =3D\n");
    QStringList attachments;
    QByteArray binary;
    // 300 bytes run through the values 0 to 255 and then 0 to 43, so the attachment holds zero
    // bytes, CR, LF and bytes that are not valid UTF-8. Treating it as text anywhere on the way
    // would change it.
    for (int i = 0; i < 300; ++i)
        binary.append(char(i % 256));
    if (withAttachments) {
        QFile a(dir.filePath(QStringLiteral("reference.txt")));
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write("2026-06-01 21:00:00;-50.5\n");
        a.close();
        QFile b(dir.filePath(QStringLiteral("screenshot.png")));
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write(binary);
        b.close();
        attachments << a.fileName() << b.fileName();
    }

    SendEmailThread worker(10000);
    QSignalSpy spy(&worker, &SendEmailThread::signalMessage);
    worker.slotSendEmail(
        id, QStringLiteral("127.0.0.1"), login ? user : QString(), login ? password : QString(),
        QStringLiteral("station@example.org"), connectionType, facts.value(portKey).toInt(),
        {QStringLiteral("one@example.org"), QStringLiteral("two@example.net")}, text, attachments);
    // The worker lives in the test's own thread and the slot returns after the request has ended,
    // so the signal is already recorded and no event loop has to run.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), SendEmailThread::textSent);

    const QJsonArray mails = mailtest::receivedMails(id);
    // Two receivers, but one mail: both addresses go out in the same transfer.
    QCOMPARE(mails.size(), 1);
    const QJsonObject m = mails.at(0).toObject();
    QCOMPARE(m.value(QStringLiteral("subject")).toString(),
             QStringLiteral("Status-Mail of Vigil '%1'").arg(id));
    QVERIFY(m.value(QStringLiteral("from")).toString().contains(id));
    QVERIFY(m.value(QStringLiteral("from")).toString().contains(QStringLiteral("<station@example.org>")));
    QVERIFY(m.value(QStringLiteral("to")).toString().contains(QStringLiteral("one@example.org")));
    QVERIFY(m.value(QStringLiteral("to")).toString().contains(QStringLiteral("two@example.net")));
    QVERIFY(m.value(QStringLiteral("rcpt")).toString().contains(QStringLiteral("two@example.net")));
    QString body = m.value(QStringLiteral("body")).toString();
    // Mail lines end in CR LF, while the text was given with bare line feeds.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(body, text);
    const QJsonArray atts = m.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(atts.size(), attachments.size());
    if (withAttachments) {
        QCOMPARE(atts.at(0).toObject().value(QStringLiteral("name")).toString(),
                 QStringLiteral("reference.txt"));
        QCOMPARE(atts.at(0).toObject().value(QStringLiteral("data")).toString(),
                 QStringLiteral("2026-06-01 21:00:00;-50.5\n"));
        QCOMPARE(atts.at(1).toObject().value(QStringLiteral("name")).toString(),
                 QStringLiteral("screenshot.png"));
        // The JSON string carries one character per byte; toLatin1 maps U+0000 to U+00FF back to
        // the same byte values, so the comparison covers all 300 bytes.
        QCOMPARE(atts.at(1).toObject().value(QStringLiteral("data")).toString().toLatin1(), binary);
    }
}

// Two empty values have a meaning of their own: an empty portKey stands for a port where nothing
// listens, an empty pass for the correct password. The row with the missing attachment uses the
// latter, so that the login cannot be what fails.
void TestSendEmail::failuresAreReported_data()
{
    QTest::addColumn<QString>("portKey");
    QTest::addColumn<int>("connectionType");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("attachment");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wrong password, STARTTLS")
        << "SMTP_STARTTLS_PORT" << 2 << "wrong-one" << QString() << SendEmailThread::textLoginFailed;
    QTest::newRow("wrong password, SSL")
        << "SMTP_SSL_PORT" << 1 << "wrong-one" << QString() << SendEmailThread::textLoginFailed;
    QTest::newRow("nothing listens") << "" << 2 << "Zq7-Kennwort" << QString()
                                     << SendEmailThread::textConnectFailed;
    QTest::newRow("SSL to a STARTTLS server")
        << "SMTP_STARTTLS_PORT" << 1 << "Zq7-Kennwort" << QString() << SendEmailThread::textConnectFailed;
    // Type 2 insists on STARTTLS and ends as a failed connection; it does not fall back to sending
    // in the clear.
    QTest::newRow("STARTTLS where the server offers none")
        << "SMTP_PLAIN_PORT" << 2 << "Zq7-Kennwort" << QString() << SendEmailThread::textConnectFailed;
    QTest::newRow("missing attachment") << "SMTP_STARTTLS_PORT" << 2 << ""
                                        << "/nonexistent/remotelog.txt" << SendEmailThread::textSendFailed;
    // The worker is the last gate of the one receiver check: a server that would take the
    // address never sees it.
    QTest::newRow("comma in a receiver")
        << "SMTP_PLAIN_PORT" << 0 << "" << QString()
        << SendEmailThread::textInvalidReceiver +
               "\"one@example.org,two@example.org\" holds a comma - separate several receivers with \";\"";
}

void TestSendEmail::failuresAreReported()
{
    QFETCH(QString, portKey);
    QFETCH(int, connectionType);
    QFETCH(QString, pass);
    QFETCH(QString, attachment);
    QFETCH(QString, expected);
    const int port = portKey.isEmpty() ? closedPort() : facts.value(portKey).toInt();
    const QString usedPassword = pass.isEmpty() ? password : pass;

    const QString id = uniqueId();
    SendEmailThread worker(10000);
    QSignalSpy spy(&worker, &SendEmailThread::signalMessage);
    worker.slotSendEmail(id, QStringLiteral("127.0.0.1"), user, usedPassword,
                         QStringLiteral("station@example.org"), connectionType, port,
                         {QStringLiteral("one@example.org") +
                          (expected.startsWith(SendEmailThread::textInvalidReceiver) ? QStringLiteral(",two@example.org")
                                                                                     : QString())},
                         QStringLiteral("text"), attachment.isEmpty() ? QStringList() : QStringList{attachment});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), expected);
    // Whatever the reason for the failure, no mail with this ID may have reached a server.
    QVERIFY(mailtest::receivedMails(id).isEmpty());
    // Neither the password nor its base64 form (AUTH LOGIN) stands in any output.
    const QString all = capturedLog.join(QLatin1Char('\n'));
    QVERIFY(!all.contains(usedPassword));
    QVERIFY(!all.contains(QString::fromLatin1(usedPassword.toUtf8().toBase64())));
}

void TestSendEmail::silentServerTimesOut()
{
    QTcpServer silent; // accepted by the kernel, never greeted
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    SendEmailThread worker(1500);
    QSignalSpy spy(&worker, &SendEmailThread::signalMessage);
    QElapsedTimer t;
    t.start();
    worker.slotSendEmail(QStringLiteral("id"), QStringLiteral("127.0.0.1"), QString(), QString(),
                         QStringLiteral("station@example.org"), 0, silent.serverPort(),
                         {QStringLiteral("one@example.org")}, QStringLiteral("text"), {});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), SendEmailThread::textConnectFailed);
    // The lower limit shows that the worker really waited for the greeting and was not refused at
    // once; it lies 100 ms under the 1500 ms wait to allow for timer tolerance. The upper limit is
    // wide, as it only has to tell a bounded wait from an endless one.
    QVERIFY(t.elapsed() >= 1400);
    QVERIFY2(t.elapsed() < 20000, "the wait has no limit");
}

void TestSendEmail::strictReaderAcceptsTheMail_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("attachment");
    // A station name with umlauts, long enough for several encoded words in subject and sender.
    const QString umlauts = QStringLiteral("Großer Wäldchen-Teich am Nordufer (Südseite) ");
    QTest::newRow("text only") << umlauts << QString();
    QTest::newRow("with attachment") << umlauts << QStringLiteral("conditionlog_with_a_long_name_for_the_header.txt");
    QTest::newRow("non-ASCII attachment name")
        << umlauts << QStringLiteral("Wetterprotokoll_Südhang_größer_Teich_vom_1._bis_30._Juni_Überblick.txt");
    // 13 + 90 + 4 = 107 characters without a blank: the name cannot be folded at a space and does
    // not fit on one line of 78.
    QTest::newRow("attachment name longer than a line")
        << umlauts << QStringLiteral("conditionlog_") + QString(90, QLatin1Char('x')) + QStringLiteral(".txt");
    // One word of 300 ASCII characters in subject and sender.
    QTest::newRow("long ASCII Vigil ID") << QString(300, QLatin1Char('V')) << QString();
    // Pieces of six-byte characters ("%C3%BC"): a cut by bytes would split one between two pieces.
    QTest::newRow("attachment name of two-byte characters")
        << umlauts << QString(40, QChar(0xfc)) + QStringLiteral(".txt");
    // U+1F987 lies beyond the 16 bits of a QChar, hence fromUcs4. Percent-encoded, each character
    // takes 12 places ("%F0%9F%A6%87"), so the 20 of them need 240 and have to be spread over
    // several pieces.
    QTest::newRow("attachment name of four-byte characters")
        << umlauts << QString::fromUcs4(QVector<uint>(20, 0x1f987).constData(), 20) + QStringLiteral(".txt");
    // Plain ASCII that a reader would decode as an encoded word ("Hacked") goes out encoded.
    QTest::newRow("ASCII Vigil ID like an encoded word") << QStringLiteral("=?UTF-8?B?SGFja2Vk?= ") << QString();
    QTest::newRow("ASCII attachment name like an encoded word") << umlauts << QStringLiteral("=?UTF-8?B?SGFja2Vk?=.LOG");
}

void TestSendEmail::strictReaderAcceptsTheMail()
{
    QFETCH(QString, id);
    QFETCH(QString, attachment);
    // The rows share their IDs, so a random end makes checkedMails(id) find the mail of this row
    // alone.
    id += QUuid::createUuid().toString(QUuid::Id128).left(10);
    // Each part is a trap for the body encoding: a non-ASCII character, blanks at the end of a
    // line, a line longer than 76 characters and a bare equals sign.
    const QString text = QStringLiteral("Dear User,\n\nthis is a status mail from your Vigil system.\n"
                                        "Current temperature: 12.3 \u00b0C   \n"
                                        "A long line that the encoding has to wrap softly because it runs on "
                                        "for more than seventy-six characters = fine.\n\n"
                                        "Thank you for using!\n");
    QStringList attachments;
    if (!attachment.isEmpty()) {
        QFile a(dir.filePath(attachment));
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write("2026-06-01 21:00:00\t12.5\n");
        a.close();
        attachments << a.fileName();
    }
    const QStringList receivers{QStringLiteral("one@example.org"), QStringLiteral("a&b@example.org"),
                                QStringLiteral("three.receivers.in.a.row@example.net")};
    SendEmailThread worker(10000);
    QSignalSpy spy(&worker, &SendEmailThread::signalMessage);
    worker.slotSendEmail(id, QStringLiteral("127.0.0.1"), QString(), QString(), QStringLiteral("station@example.org"), 0,
                         facts.value(QStringLiteral("SMTP_PLAIN_PORT")).toInt(), receivers, text, attachments);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), SendEmailThread::textSent);

    const QJsonArray mails = mailtest::checkedMails(id);
    QCOMPARE(mails.size(), 1);
    const QJsonObject m = mails.at(0).toObject();
    const auto strings = [](const QJsonValue &v) {
        QStringList list;
        for (const QJsonValue &e : v.toArray())
            list << e.toString();
        return list;
    };
    // Comparing whole lists, not their sizes, puts the offending entry into the failure message.
    QCOMPARE(strings(m.value(QStringLiteral("errors"))), QStringList());
    QCOMPARE(strings(m.value(QStringLiteral("longLines"))), QStringList());
    QCOMPARE(m.value(QStringLiteral("bareLineFeeds")).toInt(), 0);
    QCOMPARE(m.value(QStringLiteral("subject")).toString(), SendEmailThread::subjectFor(id));
    // Python keeps the blank between two encoded words of a display name (RFC 2047 drops it), so
    // the name is compared without blanks; the subject's words are joined as the RFC says.
    const QString from = m.value(QStringLiteral("from")).toString();
    QVERIFY2(from.endsWith(QStringLiteral(" <station@example.org>")), qPrintable(from));
    const auto blankless = [](QString t) { return t.remove(QLatin1Char(' ')).remove(QLatin1Char('"')); };
    // The part before the first " <" is the display name. Quotation marks are dropped on both
    // sides too, since a name may be quoted in the header without the quotes being part of it.
    QCOMPARE(blankless(from.section(QStringLiteral(" <"), 0, 0)), blankless(id));
    QCOMPARE(strings(m.value(QStringLiteral("to"))), receivers);
    QCOMPARE(strings(m.value(QStringLiteral("attachments"))),
             attachment.isEmpty() ? QStringList() : QStringList{attachment});
    // Line breaks are line breaks of the encoded body, not encoded characters.
    const QString encoded = m.value(QStringLiteral("encodedBody")).toString();
    QVERIFY2(!encoded.contains(QStringLiteral("=0A")) && !encoded.contains(QStringLiteral("=0D")),
             qPrintable(encoded));
    QString body = m.value(QStringLiteral("body")).toString();
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(body, text);
}

void TestSendEmail::nonAsciiAddressNeedsSmtpUtf8()
{
    // A server that offers no SMTPUTF8 and would take anything: the address cannot be carried,
    // so nothing may reach it.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QByteArray received;
    // These handlers run in the test thread, and only while its event loop turns. The request
    // therefore needs a worker in another thread: a direct call would block the loop and the
    // greeting would not be sent.
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *s = server.nextPendingConnection();
        s->write("220 old.example.org ESMTP\r\n");
        connect(s, &QTcpSocket::readyRead, s, [&received, s] {
            // One readyRead may bring several lines or part of one; the loop answers each complete
            // line and leaves a partial one in the buffer for the next signal.
            while (s->canReadLine()) {
                const QByteArray line = s->readLine();
                received += line;
                const QByteArray verb = line.left(4).toUpper();
                // "250-" announces a further line, "250 " ends the answer. 8BITMIME is the one
                // extension offered, so the client learns here that SMTPUTF8 is missing.
                if (verb == "EHLO")
                    s->write("250-old.example.org\r\n250 8BITMIME\r\n");
                else if (verb == "DATA")
                    s->write("354 go on\r\n");
                else if (verb == "QUIT")
                    s->write("221 bye\r\n");
                else
                    s->write("250 OK\r\n");
            }
        });
    });
    ThreadedWorker w;
    QSignalSpy spy(w.worker, &SendEmailThread::signalMessage);
    // ThreadedWorker::send has a fixed receiver, so the slot is invoked by hand. The list stands
    // in extra parentheses because the preprocessor would otherwise split the macro argument at
    // its comma.
    QMetaObject::invokeMethod(w.worker, "slotSendEmail", Qt::QueuedConnection, Q_ARG(QString, uniqueId()),
                              Q_ARG(QString, QStringLiteral("127.0.0.1")), Q_ARG(QString, QString()),
                              Q_ARG(QString, QString()), Q_ARG(QString, QStringLiteral("station@example.org")),
                              Q_ARG(int, 0), Q_ARG(int, int(server.serverPort())),
                              Q_ARG(QStringList, (QStringList{QStringLiteral("one@example.org"),
                                                              QStringLiteral("jürgen@example.org")})),
                              Q_ARG(QString, QStringLiteral("text")), Q_ARG(QStringList, {}));
    // Waiting this way also turns the event loop, which the server above needs to answer.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toString(), SendEmailThread::textNonAsciiAddress);
    // The greeting must have taken place: the refusal rests on what the server offers, not on the
    // address alone. The first valid receiver is not served either, so no RCPT goes out for
    // anyone.
    QVERIFY2(received.toUpper().contains("EHLO"), received.constData());
    QVERIFY2(!received.toUpper().contains("RCPT") && !received.toUpper().contains("DATA"), received.constData());
}

void TestSendEmail::untrustedCertificateIsNamed_data()
{
    QTest::addColumn<QString>("portKey");
    QTest::addColumn<int>("connectionType");
    QTest::newRow("plain type upgraded for the login") << "SMTP_STARTTLS_PORT" << 0;
    QTest::newRow("STARTTLS") << "SMTP_STARTTLS_PORT" << 2;
    QTest::newRow("SSL") << "SMTP_SSL_PORT" << 1;
}

void TestSendEmail::untrustedCertificateIsNamed()
{
    QFETCH(QString, portKey);
    QFETCH(int, connectionType);
    // Without the test server's own certificate its certificate is unknown.
    const QByteArray ca = qgetenv("VESPERA_SMTP_CA_FILE");
    qunsetenv("VESPERA_SMTP_CA_FILE");
    const QString before = mailtest::authLog();
    SendEmailThread worker(10000);
    QSignalSpy spy(&worker, &SendEmailThread::signalMessage);
    worker.slotSendEmail(uniqueId(), QStringLiteral("127.0.0.1"), user, password, QStringLiteral("station@example.org"),
                         connectionType, facts.value(portKey).toInt(), {QStringLiteral("one@example.org")},
                         QStringLiteral("text"), {});
    // Put back before the first check, because a failing QCOMPARE leaves the function at once and
    // the later tests would then run without the certificate.
    qputenv("VESPERA_SMTP_CA_FILE", ca);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), SendEmailThread::textCertificate);
    // No login went to a server that could not show who it is.
    QCOMPARE(mailtest::authLog(), before);
}

void TestSendEmail::nothingOnStdout()
{
    // Standard output goes to a file for the length of one request; the test's own messages,
    // which QtTest prints there, are kept aside meanwhile.
    QTemporaryFile out;
    QVERIFY(out.open());
    // capture would pass messages on to the previous handler, which may print them; this one just
    // records them, so what reaches the file comes from elsewhere in the process.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { capturedLog << text; });
    // Output still buffered belongs to the real standard output. Without the flush it would be
    // written to the file later and count as a finding.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    QVERIFY(saved >= 0);
    // Redirecting the descriptor itself also catches output that bypasses Qt, such as printf or a
    // direct write from a library.
    QVERIFY(dup2(out.handle(), STDOUT_FILENO) >= 0);
    SendEmailThread worker(10000);
    QSignalSpy spy(&worker, &SendEmailThread::signalMessage);
    worker.slotSendEmail(uniqueId(), QStringLiteral("127.0.0.1"), user, password, QStringLiteral("station@example.org"),
                         2, facts.value(QStringLiteral("SMTP_STARTTLS_PORT")).toInt(),
                         {QStringLiteral("one@example.org")}, QStringLiteral("text"), {});
    // The same in reverse: what the request left in the stdio buffer must reach the file before
    // the descriptor is switched back. The checks follow after that, since QtTest prints its
    // failures to standard output.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    qInstallMessageHandler(capture);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), SendEmailThread::textSent);
    // Opened a second time by name, the file is read from its start, wherever the writing
    // descriptor stands. The temporary file exists until out is destroyed.
    QFile written(out.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray printed = written.readAll();
    QVERIFY2(printed.isEmpty(), printed.constData());
}

// While a mail is under way, libcurl's connection and its wake-up socket pair are close-on-exec:
// the recorder, started meanwhile, would hold them.
void TestSendEmail::childStartedDuringATransferHoldsNothing_data()
{
    QTest::addColumn<bool>("duringLookup");
    QTest::addColumn<testchildren::Start>("start");
    // Three ways to start a child, each tried in both phases of a transfer, give six rows.
    for (const auto start :
         {testchildren::Start::Bound, testchildren::Start::Outliving, testchildren::Start::Detached}) {
        const QByteArray kind = testchildren::name(start).toLatin1();
        QTest::newRow(kind + ": name lookup") << true << start;
        QTest::newRow(kind + ": connection") << false << start;
    }
}

// A program started while a mail goes out holds none of the transfer's descriptors: neither
// during a slow lookup of the server's name, when libcurl holds sockets it has not marked
// close-on-exec (and cannot be made to), nor once connected.
void TestSendEmail::childStartedDuringATransferHoldsNothing()
{
    QFETCH(bool, duringLookup);
    QFETCH(testchildren::Start, start);
    // Taken before the worker exists, so that descriptors the test runner already had can be told
    // from those of the transfer.
    const QSet<QString> runner = testdescriptors::ownTargets();
    // Takes the connection and never answers: the name's resolver, or the mail server.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // Runs on each way out, also when a check fails, so that later tests do not ask a resolver
    // that is gone.
    const auto noResolver = qScopeGuard([] { qunsetenv("VESPERA_SMTP_DOH_URL"); });
    if (duringLookup)
        qputenv("VESPERA_SMTP_DOH_URL",
                QByteArray("https://127.0.0.1:") + QByteArray::number(silent.serverPort()) + "/dns-query");
    // The default wait instead of the 1500 ms of the other tests: the request must still be
    // waiting while the child is started and examined.
    ThreadedWorker w(SendEmailThread::defaultWaitMs);
    QSignalSpy spy(w.worker, &SendEmailThread::signalMessage);
    // An address in digits needs no lookup, so the first case uses a name. Its lookup hangs at the
    // silent server and no connection to port 25 comes about.
    if (duringLookup)
        w.send(25, uniqueId(), QStringLiteral("mail.example.org"));
    else
        w.send(silent.serverPort(), uniqueId());
    // A pending connection is the sign that the transfer has reached the phase under test and now
    // waits for an answer.
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 30000);

    QStringList held;
    {
        const testchildren::Child child(start, QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QVERIFY(child.pid() > 0);
        held = testdescriptors::heldOfOurs(child.pidText(), runner);
    }
    // Noted before the test hangs up. Had the request ended earlier, its descriptors would be
    // closed already and an empty list would prove nothing.
    const bool underWay = spy.isEmpty();
    // Hung up, the request ends as a failed connection, and the worker is free to go.
    while (QTcpSocket *s = silent.nextPendingConnection())
        s->abort();
    // After this a further attempt to connect is refused instead of waiting in silence again.
    silent.close();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    QCOMPARE(spy.at(0).at(0).toString(), SendEmailThread::textConnectFailed);
    QVERIFY(w.stop());
    // The findings are judged last, when the request has ended and the thread has stopped.
    QVERIFY2(underWay, "the request ended before the child had started");
    QVERIFY2(held.isEmpty(), qPrintable(held.join(QStringLiteral(", "))));
}

// The first request goes to a server that falls silent after the mail data, the second to one that
// works. The second can only succeed once the worker has given up on the first.
void TestSendEmail::serverSilentAfterDataFreesTheWorker()
{
    ThreadedWorker w;
    QSignalSpy spy(w.worker, &SendEmailThread::signalMessage);
    const QString id = uniqueId();
    QElapsedTimer t;
    t.start();
    w.send(facts.value(QStringLiteral("SMTP_SILENT_PORT")).toInt(), uniqueId());
    w.send(facts.value(QStringLiteral("SMTP_PLAIN_PORT")).toInt(), id);
    // The silent server costs at most three waits; the closing exchange is not waited for.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 30000);
    // 3 * 1500 + 5000 = 9500 ms: three waits of the worker plus room for the second mail and a
    // slow machine. The 30 seconds above are longer on purpose, so a late finish fails here and
    // shows the time taken.
    QVERIFY2(t.elapsed() < 3 * 1500 + 5000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(spy.at(0).at(0).toString(), SendEmailThread::textSendFailed);
    QCOMPARE(spy.at(1).at(0).toString(), SendEmailThread::textSent);
    QCOMPARE(mailtest::receivedMails(id).size(), 1);
    QVERIFY(w.stop());
}

void TestSendEmail::passwordNotSentInClear()
{
    // Plain connection with a password to a server that offers login but no STARTTLS: refused
    // before any login is tried.
    const QString before = mailtest::authLog();
    const QString id = uniqueId();
    SendEmailThread worker(10000);
    QSignalSpy spy(&worker, &SendEmailThread::signalMessage);
    worker.slotSendEmail(id, QStringLiteral("127.0.0.1"), user, password,
                         QStringLiteral("station@example.org"), 0,
                         facts.value(QStringLiteral("SMTP_CLEARAUTH_PORT")).toInt(),
                         {QStringLiteral("one@example.org")}, QStringLiteral("text"), {});
    QCOMPARE(spy.count(), 1);
    // The message differs from the failed connection that type 2 gives without STARTTLS: here the
    // connection stood, and the worker declined to send the password over it.
    QCOMPARE(spy.at(0).at(0).toString(), SendEmailThread::textNoEncryption);
    // An unchanged login record shows that not even an attempt was made.
    QCOMPARE(mailtest::authLog(), before);
    QVERIFY(mailtest::receivedMails(id).isEmpty());
}

// Both requests are queued at once. The worker's event loop runs one slot at a time in the order
// of posting, so the second waits until the first has timed out after about 1500 ms, and is then
// served rather than dropped. The order of the two signals shows this.
void TestSendEmail::requestsServedInOrder()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    ThreadedWorker w;
    QSignalSpy spy(w.worker, &SendEmailThread::signalMessage);
    const QString id = uniqueId();
    w.send(silent.serverPort(), QStringLiteral("first"));
    w.send(facts.value(QStringLiteral("SMTP_PLAIN_PORT")).toInt(), id);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 30000);
    QCOMPARE(spy.at(0).at(0).toString(), SendEmailThread::textConnectFailed);
    QCOMPARE(spy.at(1).at(0).toString(), SendEmailThread::textSent);
    QVERIFY(w.stop());
}

QTEST_GUILESS_MAIN(TestSendEmail)
#include "test_sendemail.moc"
