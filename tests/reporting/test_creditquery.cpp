// A credit query and the request it carries: the reply without its tag, and each query's answer
// delivered with its own request, however the queries overlap.
#include "reporting/creditquery.h"

#include <QFutureInterface>
#include <QSignalSpy>
#include <QtTest>

// Covers the two halves of a credit query: cutting the tag off a result, and handing each answer
// back together with the request that caused it. The second test plays the worker itself through
// QFutureInterface, so it decides when and in which order overlapping queries end.
class TestCreditQuery : public QObject
{
    Q_OBJECT

private slots:
    void replyWithoutTheTag_data();
    void replyWithoutTheTag();
    void eachQueryAnswersWithItsOwnRequest();
};

void TestCreditQuery::replyWithoutTheTag_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("reply");
    QTest::newRow("mail") << "Your credit is 5 EUR|a@b.org&It is a test mail."
                          << "a@b.org&It is a test mail."
                          << "Your credit is 5 EUR";
    // Bars and ampersands stand on both sides, so only removing the known tag from the end gives
    // the right reply: cutting at the first bar would leave "A", cutting at the last would keep
    // most of the tag.
    QTest::newRow("bar and ampersand in the reply and the tag")
        << "A|B&C 3 EUR|a&b@c.org;d@e.org&x|y" << "a&b@c.org;d@e.org&x|y" << "A|B&C 3 EUR";
    QTest::newRow("error") << "USSD-Error - No response message|+4917011" << "+4917011"
                           << "USSD-Error - No response message";
    // With nothing before the bar the result is an empty string, not an error text.
    QTest::newRow("empty reply") << "|+4917011" << "+4917011" << "";
}

void TestCreditQuery::replyWithoutTheTag()
{
    QFETCH(QString, result);
    QFETCH(QString, tag);
    QFETCH(QString, reply);
    QCOMPARE(CreditQuery::reply(result, tag), reply);
}

void TestCreditQuery::eachQueryAnswersWithItsOwnRequest()
{
    QObject owner;
    const CreditRequest mail{CreditRequest::Kind::StatusMail, QStringLiteral("a&b@c.org;d@e.org"),
                             QStringLiteral("It is a test mail.")};
    const CreditRequest sms{CreditRequest::Kind::StatusSms, QStringLiteral("+4917011;+4917022"), QString()};
    // Receivers and extra text are joined by an ampersand; with an empty extra, as in the SMS
    // request, no ampersand is added.
    QCOMPARE(mail.tag(), QStringLiteral("a&b@c.org;d@e.org&It is a test mail."));
    QCOMPARE(sms.tag(), QStringLiteral("+4917011;+4917022"));

    QFutureInterface<QString> first, second, third;
    QList<QPair<CreditRequest, QString>> answers;
    const auto watch = [&](const CreditRequest &r, QFutureInterface<QString> &f) {
        auto *q = new CreditQuery(r, &owner);
        // Connected before start(), so an answer cannot be missed.
        connect(q, &CreditQuery::answered, this,
                [&answers](const CreditRequest &request, const QString &reply) { answers << qMakePair(request, reply); });
        f.reportStarted();
        q->start(f.future());
    };
    watch(mail, first);
    watch(sms, second);
    // Same request as the second query, so equal tags must not mix up their answers.
    watch(sms, third);
    // The later query ends first; the last one ends without a result.
    const QString secondResult = QStringLiteral("Credit 3,20 EUR|") + sms.tag();
    const QString firstResult = QStringLiteral("Credit|5 EUR|") + mail.tag();
    second.reportFinished(&secondResult);
    first.reportFinished(&firstResult);
    // Cancelling alone does not finish a future; reportFinished() must follow, and then there is
    // no result to read.
    third.reportCanceled();
    third.reportFinished();
    // Answers arrive through the event loop, which this macro keeps running while it waits.
    QTRY_COMPARE(answers.size(), 3);
    QCOMPARE(answers.at(0).first.receivers, sms.receivers);
    QCOMPARE(answers.at(0).second, QStringLiteral("Credit 3,20 EUR"));
    QCOMPARE(answers.at(1).first.receivers, mail.receivers);
    QCOMPARE(answers.at(1).first.extra, mail.extra);
    QVERIFY(answers.at(1).first.kind == CreditRequest::Kind::StatusMail);
    QCOMPARE(answers.at(1).second, QStringLiteral("Credit|5 EUR"));
    QVERIFY(answers.at(2).second.startsWith(QStringLiteral("USSD-Error")));
    // Each query goes once it has answered.
    QTRY_COMPARE(owner.findChildren<CreditQuery *>().size(), 0);
}

QTEST_GUILESS_MAIN(TestCreditQuery)
#include "test_creditquery.moc"
