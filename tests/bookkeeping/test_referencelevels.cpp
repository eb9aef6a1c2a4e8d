// Reading the recorder's reference-level file.
#include "bookkeeping/referencelevels.h"

#include <QTemporaryDir>
#include <QtTest>

// Each data row writes a small tab-separated file into a temporary directory, reads it back
// through readReferenceLevels() with a state number, and compares the levels and times of the last
// two lines. QtTest pairs read_data() with read() by name and runs read() once per row. A separate
// case asks for a path where no file exists.
class TestReferenceLevels : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void missingFile();

private:
    QTemporaryDir m_dir;
};

// Counted from 0, the time is field 0 and the levels are fields 2, 4, 6 and 8.
static const char *const FourChannelLine = "2026-06-21 21:03:00.123\tch1\t-60,5\tch2\t-61,0\tch3\t-59,8\tch4\t-62,1";

void TestReferenceLevels::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("usgState");
    QTest::addColumn<QString>("lastLevel");
    QTest::addColumn<QString>("lastTime");
    QTest::addColumn<QString>("secondLevel");
    QTest::addColumn<QString>("secondTime");

    QTest::newRow("one line, one channel")
        << QByteArray("header\n2026-06-20 21:00:00\tch1\t-58.0\n") << 1 << "-58.0" << "2026-06-20 21:00:00" << ""
        << "";
    QTest::newRow("four channels, decimal commas, milliseconds cut")
        << QByteArray("header\n") + FourChannelLine + "\n" << 4 << "-60.5;-61.0;-59.8;-62.1"
        << "2026-06-21 21:03:00" << ";;;" << "";
    // State 204 expects fields 2 and 6, then "-" for two levels the line does not hold.
    QTest::newRow("bird layout: line ends after field 8")
        << QByteArray("header\n") + FourChannelLine + "\n" << 204 << "-60.5;-59.8;-;-" << "2026-06-21 21:03:00"
        << ";;;" << "";
    // A level absent from the last line reads "-", but one absent from the previous line reads
    // empty, so four give ";;;".
    QTest::newRow("header only")
        << QByteArray("header\n") << 4 << "-;-;-;-" << "" << ";;;" << "";
    QTest::newRow("two lines with empty lines and CR LF")
        << QByteArray("h\r\n\r\n2026-01-01 10:00:00\ta\t-50\tb\t-51\r\n\r\n2026-01-02 10:00:00\ta\t-52\r\n\r\n") << 2
        << "-52;-" << "2026-01-02 10:00:00" << "-50;-51" << "2026-01-01 10:00:00";
    QTest::newRow("short previous line stays empty")
        << QByteArray("h\n2026-01-01 10:00:00\ta\n2026-01-02 10:00:00\ta\t-52\tb\t-53\n") << 2 << "-52;-53"
        << "2026-01-02 10:00:00" << ";" << "2026-01-01 10:00:00";
    QTest::newRow("no device") << QByteArray("h\n2026-01-01 10:00:00\ta\t-50\n") << 0 << "" << "Not available"
                               << "" << "Not available";
    // The time is still expected here, while state 0 above gives "Not available" for the same
    // content.
    QTest::newRow("unknown device set") << QByteArray("h\n2026-01-01 10:00:00\ta\t-50\n") << 7 << ""
                                        << "2026-01-01 10:00:00" << "" << "";
}

void TestReferenceLevels::read()
{
    QFETCH(QByteArray, content);
    QFETCH(int, usgState);
    const QString path = m_dir.filePath(QStringLiteral("reference.txt"));
    QFile f(path);
    // The rows share one path, so Truncate must drop what a longer earlier row left.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    // Closing flushes the buffered bytes before the file is opened again by path.
    f.close();

    const ReferenceLevels r = readReferenceLevels(path, usgState);
    QTEST(r.lastLevel, "lastLevel");
    QTEST(r.lastTime, "lastTime");
    QTEST(r.secondLastLevel, "secondLevel");
    QTEST(r.secondLastTime, "secondTime");
}

void TestReferenceLevels::missingFile()
{
    const ReferenceLevels r = readReferenceLevels(m_dir.filePath(QStringLiteral("none.txt")), 4);
    QVERIFY(r.lastLevel.isEmpty());
    QVERIFY(r.secondLastLevel.isEmpty());
    QCOMPARE(r.lastTime, QStringLiteral("Not available"));
    QCOMPARE(r.secondLastTime, QStringLiteral("Not available"));
}

QTEST_GUILESS_MAIN(TestReferenceLevels)
#include "test_referencelevels.moc"
