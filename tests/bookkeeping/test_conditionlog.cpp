// The condition log: rings, means, the lines of both logs, the period stamps, the next-save
// times and the meteoro message.
#include "bookkeeping/conditionlog.h"
#include "monitoring/recorderchecks.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>

using namespace conditionlog;

namespace {

// NaN stands for a reading that is not there. It is unequal to itself under ==, so the tests below
// look for it with std::isnan.
const float missing = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

} // namespace

// Qt Test runs each private slot as a test. A slot with the suffix _data is not a test itself: it
// fills the table, and the slot of the same name then runs once per row, reading it with QFETCH.
class TestConditionLog : public QObject
{
    Q_OBJECT

private slots:
    void ringKeepsTheLastTwenty();
    void means_data();
    void means();
    void lines_data();
    void lines();
    void periodStamps_data();
    void periodStamps();
    void nextSave_data();
    void nextSave();
    void meteoro();
};

void TestConditionLog::ringKeepsTheLastTwenty()
{
    QVector<float> ring;
    int index = 0;
    // The ring starts empty and grows to its 20 places. 22 samples then go two places past the
    // end, so the index finishes at 22 - 20 = 2, the place of the oldest sample left, 3.0.
    for (int i = 1; i <= 22; ++i) {
        addSample(ring, index, i);
        index = nextIndex(index);
    }
    QCOMPARE(ring.size(), 20);
    // The 21st sample overwrote the first, the 22nd the second.
    QCOMPARE(ring.at(0), 21.0f);
    QCOMPARE(ring.at(1), 22.0f);
    QCOMPARE(ring.at(2), 3.0f);
    QCOMPARE(index, 2);
    QCOMPARE(nextIndex(19), 0);
    // A missing reading stays missing.
    addSample(ring, 5, qQNaN());
    // Place 5 held 6.0 from the loop, so NaN here shows that a missing reading replaces the old
    // value instead of being skipped.
    QVERIFY(std::isnan(ring.at(5)));
}

void TestConditionLog::means_data()
{
    QTest::addColumn<QVector<float>>("samples");
    QTest::addColumn<float>("mean");
    QTest::newRow("twenty of 1.0") << QVector<float>(20, 1.0f) << 1.0f;
    QVector<float> half(10, missing);
    half += QVector<float>(10, 0.5f);
    // The sum is 10 * 0.5 = 5. Divided by the ten usable samples it gives 0.5; dividing by all 20
    // would give 0.25.
    QTest::newRow("NaN not counted") << half << 0.5f;
    // Infinite samples are left out like NaN: (2 + 4) / 2 = 3.
    QTest::newRow("before the first value") << QVector<float>{inf, inf, 2.0f, 4.0f} << 3.0f;
    // With nothing usable the mean is NaN, not 0, which would read as a real measurement.
    QTest::newRow("only NaN") << QVector<float>(20, missing) << missing;
    QTest::newRow("empty") << QVector<float>() << missing;
}

void TestConditionLog::means()
{
    QFETCH(QVector<float>, samples);
    QFETCH(float, mean);
    const float got = usableMean(samples);
    if (std::isnan(mean))
        QVERIFY(std::isnan(got));
    else
        QCOMPARE(got, mean);
}

void TestConditionLog::lines_data()
{
    QTest::addColumn<float>("temperature");
    QTest::addColumn<float>("precipitation");
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("wmo");
    // The condition log keeps mm/min while the WMO log has mm/h, so 1.00 becomes 60.00.
    QTest::newRow("both") << 12.0f << 1.0f << true << "2026-06-01 12:30:00\t12.0\t1.00\n"
                          << "2026-06-01 12:30:00\t61\t60.00\n";
    // The hourly rate comes from the unrounded value: 0.006 * 60 = 0.36, whereas the rounded 0.01
    // would give 0.60.
    QTest::newRow("rounding, negative") << -3.04f << 0.006f << true << "2026-06-01 12:30:00\t-3.0\t0.01\n"
                                        << "2026-06-01 12:30:00\t61\t0.36\n";
    QTest::newRow("no temperature") << missing << 0.25f << true << "2026-06-01 12:30:00\tnan\t0.25\n"
                                    << "2026-06-01 12:30:00\t61\t15.00\n";
    // One reading is enough for both lines to be written; the missing one appears as nan.
    QTest::newRow("no precipitation") << 8.5f << missing << true << "2026-06-01 12:30:00\t8.5\tnan\n"
                                      << "2026-06-01 12:30:00\t61\tnan\n";
    // Without either reading, write is false and both lines are empty.
    QTest::newRow("neither") << missing << missing << false << ""
                             << "";
}

void TestConditionLog::lines()
{
    QFETCH(float, temperature);
    QFETCH(float, precipitation);
    QFETCH(bool, write);
    QFETCH(QString, condition);
    QFETCH(QString, wmo);
    const SaveLines l = saveLines("2026-06-01 12:30:00", temperature, precipitation, "61");
    QCOMPARE(l.write, write);
    QCOMPARE(l.conditionLine, condition);
    QCOMPARE(l.wmoLine, wmo);
    const QString rule(64, '%');
    QCOMPARE(conditionHeader(),
             rule + "\ncondition log\n" + rule + "\ndatetime\ttemperature[C]\tprecipitation[mm/min]\n");
    QCOMPARE(wmoHeader(), rule + "\nWMO code log\n" + rule + "\ndatetime\tWMO code\tprecipitation [mm/h]\n");
}

void TestConditionLog::periodStamps_data()
{
    QTest::addColumn<QDateTime>("save");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("12:40:10") << QDateTime(QDate(2026, 6, 1), QTime(12, 40, 10)) << "2026-06-01 12:30:00";
    // The stamp is the start of the ten-minute period that has ended. Taking 10 min 10 s off this
    // save would leave 12:30:09.9, so lateness must not reach the stamp.
    QTest::newRow("late by 9.9 s") << QDateTime(QDate(2026, 6, 1), QTime(12, 40, 19, 900))
                                   << "2026-06-01 12:30:00";
    QTest::newRow("across midnight") << QDateTime(QDate(2026, 6, 1), QTime(0, 0, 10))
                                     << "2026-05-31 23:50:00";
    QTest::newRow("across the year") << QDateTime(QDate(2027, 1, 1), QTime(0, 0, 10))
                                     << "2026-12-31 23:50:00";
}

void TestConditionLog::periodStamps()
{
    QFETCH(QDateTime, save);
    QFETCH(QString, stamp);
    QCOMPARE(periodStamp(save), stamp);
}

void TestConditionLog::nextSave_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<QTime>("fires");
    QTest::newRow("12:34:27.5") << QTime(12, 34, 27, 500) << QTime(12, 40, 10);
    QTest::newRow("12:40:10.2 after a save") << QTime(12, 40, 10, 200) << QTime(12, 50, 10);
    // Five seconds before 12:40:10 that save is passed over, and the wait is 605 s, longer than
    // one period.
    QTest::newRow("12:40:05") << QTime(12, 40, 5) << QTime(12, 50, 10);
}

void TestConditionLog::nextSave()
{
    QFETCH(QTime, now);
    QFETCH(QTime, fires);
    const QDateTime start(QDate(2026, 6, 1), now);
    // Adding the interval to the start must hit the save time to the millisecond: from 12:34:27.5
    // that is 342500 ms.
    QCOMPARE(start.addMSecs(recorderchecks::conditionSaveIntervalMs(start)),
             QDateTime(QDate(2026, 6, 1), fires));
}

void TestConditionLog::meteoro()
{
    const QString json = meteoroJson("2026-06-01 12:30:00", 12.5f, missing, "XX");
    // Parsing discards whitespace, so the four-space indentation is checked on the raw text.
    QVERIFY(json.contains("\n    \"date\""));
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    QCOMPARE(o.value("date").toString(), QStringLiteral("2026-06-01 12:30:00"));
    QCOMPARE(o.value("temp").toDouble(), 12.5);
    // JSON has no NaN, so the missing precipitation has to arrive as null.
    QVERIFY(o.value("prec").isNull());
    QCOMPARE(o.value("wmo").toString(), QStringLiteral("XX"));
}

QTEST_GUILESS_MAIN(TestConditionLog)
#include "test_conditionlog.moc"
