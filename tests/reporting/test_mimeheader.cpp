// Header lines of the status mail: RFC 2047 words of at most 75 characters, each holding whole
// UTF-8 characters, and folded lines of at most 78 characters.
#include "platform/smtp/mimemessage.h"

#include <QRegularExpression>
#include <QtTest>

// Feeds header names and values to mimeheader::header and checks the folded result in two passes:
// first line by line as it would go out, then unfolded, against the value that went in. The
// encoded column picks the second pass: plain values are compared with singleLine(value), encoded
// ones are taken apart word by word and decoded.
class TestMimeHeader : public QObject
{
    Q_OBJECT

private slots:
    void foldedAndEncoded_data();
    void foldedAndEncoded();
};

void TestMimeHeader::foldedAndEncoded_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("encoded");
    QTest::newRow("short ASCII") << QByteArray("Subject") << "Status-Mail of Vigil 'Waldrand'" << false;
    QTest::newRow("long ASCII") << QByteArray("Subject")
                                << "Status-Mail of Vigil 'A station name that goes on and on well past the "
                                   "seventy-eight characters of one line'"
                                << false;
    QTest::newRow("long with umlauts")
        << QByteArray("Subject")
        << QStringLiteral("Status-Mail of Vigil 'Großer Wäldchen-Teich am Nordufer (Südseite) Süd-0123456789'")
        << true;
    // 40 characters of 4 bytes make 160 bytes. A word of 75 characters spends 12 on its frame and
    // has room for 60 base64 characters, or 45 bytes: 11 whole characters and one byte of the
    // twelfth, so a cut by bytes would split it.
    QTest::newRow("four-byte characters") << QByteArray("Subject") << QString::fromUtf8("\xF0\x9F\xA6\x87").repeated(40)
                                          << true;
    QTest::newRow("line break in the value") << QByteArray("Subject") << "first\r\nBcc: x@y.org" << false;
}

void TestMimeHeader::foldedAndEncoded()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, value);
    QFETCH(bool, encoded);
    const QByteArray header = mimeheader::header(name, value);
    QVERIFY(header.startsWith(name + ": "));
    const QList<QByteArray> lines = header.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        // The split at '\n' leaves the '\r' on each line but the last, which has no line end.
        if (i + 1 < lines.size()) {
            QVERIFY(line.endsWith('\r'));
            line.chop(1);
        }
        QVERIFY2(line.size() <= 78, line.constData());
        // Every further line continues the header.
        QVERIFY(i == 0 || line.startsWith(' '));
    }
    // Unfolded, the value comes back: whole encoded words, each decoding to whole characters.
    QString unfolded = QString::fromLatin1(header.mid(name.size() + 2)).remove(QStringLiteral("\r\n"));
    if (!encoded) {
        QCOMPARE(unfolded, mimeheader::singleLine(value));
        return;
    }
    static const QRegularExpression word(QStringLiteral("^=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]+)\\?=$"));
    QString decoded;
    // Removing CR LF leaves the blank that began the next line, so one blank parts two words; a
    // second one would give an empty piece that fails the match.
    for (const QString &w : unfolded.split(QLatin1Char(' '))) {
        QVERIFY2(w.size() <= 75, qPrintable(w));
        const QRegularExpressionMatch m = word.match(w);
        QVERIFY2(m.hasMatch(), qPrintable(w));
        const QByteArray bytes = QByteArray::fromBase64(m.captured(1).toLatin1());
        const QString text = QString::fromUtf8(bytes);
        // A character cut in two decodes to the replacement character, whose UTF-8 form differs
        // from the bytes read.
        QCOMPARE(text.toUtf8(), bytes);
        QVERIFY(!text.contains(QChar::ReplacementCharacter));
        decoded += text;
    }
    QCOMPARE(decoded, value);
}

QTEST_APPLESS_MAIN(TestMimeHeader)
#include "test_mimeheader.moc"
