// Outside text on its way into a log: one line, bounded, quoted.
#include "remote/outsidetext.h"

#include <QtTest>

// Checks the functions that turn outside text into one bounded line for a log. Qt Test runs each
// slot that has a _data partner once per row of that table, so a new case is a new row. quoted
// wraps and escapes its text, excerpt adds no quotes, and smsSender leaves a plain number bare but
// quotes other senders.
class TestOutsideText : public QObject
{
    Q_OBJECT

private slots:
    void quoted_data();
    void quoted();
    void excerptIsBounded();
    void smsSender_data();
    void smsSender();
};

void TestOutsideText::quoted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Say hello!" << 300 << "\"Say hello!\"";
    // Each break character becomes its own space, so CR LF leaves two.
    QTest::newRow("line breaks") << "a\nb\r\nc" << 300 << "\"a b  c\"";
    // The literal is split after the hex escapes because C++ would take a following hex digit,
    // such as c, into the escape.
    QTest::newRow("controls") << QString::fromUtf8("a\tb\x01"
                                                   "c\x7f"
                                                   "d\xc2\x85"
                                                   "e")
                              << 300 << "\"a b c d e\"";
    QTest::newRow("unicode separators") << QString::fromUtf8("a\u2028b\u2029c") << 300 << "\"a b c\"";
    // Format characters would reverse or hide the text around them in a view or a log.
    QTest::newRow("bidirectional override") << QString::fromUtf8("rec\u202Evaw.1") << 300 << "\"rec vaw.1\"";
    QTest::newRow("byte-order mark and isolates")
        << QString::fromUtf8("a\uFEFFb\u2066c\u2069d\u200Fe") << 300 << "\"a b c d e\"";
    // U+E0041 takes two UTF-16 units yet becomes one space, while the emoji, also a pair, stays.
    QTest::newRow("format character beyond the first plane")
        << QString::fromUtf8("a\U000E0041b\U0001F987") << 300 << QString::fromUtf8("\"a b\U0001F987\"");
    QTest::newRow("inner quotes") << "say \"x\" \\ y" << 300 << "\"say \\\"x\\\" \\\\ y\"";
    QTest::newRow("cut") << "abcdefgh" << 3 << "\"abc\" [cut, 8 characters in all]";
    // A limit of 3 falls between the halves of the pair, so both go and ab remains. The total
    // counts UTF-16 units: 2 + 2 + 2 = 6.
    QTest::newRow("cut before a surrogate pair")
        << QString::fromUtf8("ab\U0001F987cd") << 3 << QString::fromUtf8("\"ab\" [cut, 6 characters in all]");
    QTest::newRow("exactly the limit") << "abc" << 3 << "\"abc\"";
}

void TestOutsideText::quoted()
{
    QFETCH(QString, text);
    QFETCH(int, maxChars);
    QFETCH(QString, expected);
    QCOMPARE(outsidetext::quoted(text, maxChars), expected);
}

void TestOutsideText::excerptIsBounded()
{
    // Two characters times 5 * 1024 * 1024 make the 10485760 in the note; the first 100 are the 50
    // pairs kept.
    const QString big = QStringLiteral("x\n").repeated(5 * 1024 * 1024);
    const QString e = outsidetext::excerpt(big, 100);
    QCOMPARE(e, QStringLiteral("x ").repeated(50) + QStringLiteral(" [cut, 10485760 characters in all]"));
    QCOMPARE(outsidetext::excerpt(QStringLiteral("a\nb")), QStringLiteral("a b"));
}

void TestOutsideText::smsSender_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("expected");
    QTest::newRow("number") << "4917012345" << "4917012345";
    QTest::newRow("number with +") << "+4917012345" << "+4917012345";
    // An alphanumeric sender could end like the log's own "(+49...)".
    QTest::newRow("alphanumeric") << "Ev\n\"i)\r(+49" << "\"Ev \\\"i) (+49\"";
    QTest::newRow("name") << "VESPERA" << "\"VESPERA\"";
    QTest::newRow("empty") << "" << "\"\"";
    QTest::newRow("only +") << "+" << "\"+\"";
    // Digits go bare only within the limit: 40 against 32 are quoted and cut.
    QTest::newRow("digits beyond the limit") << QString(40, QLatin1Char('1'))
                                             << "\"" + QString(32, QLatin1Char('1')) + "\" [cut, 40 characters in all]";
}

void TestOutsideText::smsSender()
{
    QFETCH(QString, sender);
    QFETCH(QString, expected);
    QCOMPARE(outsidetext::smsSender(sender, 32), expected);
}

QTEST_APPLESS_MAIN(TestOutsideText)
#include "test_outsidetext.moc"
