// What the deletion mode says and does with one post-processed recording, and on which side of the
// detector's switch a recording lies.
#include "bookkeeping/newrecording.h"

#include <QtTest>

// Two table-driven tests call the newrecording functions with plain values, so no recording or
// database is needed. In each, the function ending in _data fills the rows and its namesake
// fetches them and compares one result. The first checks what deletionFor decides and which text
// goes with it; the second checks how madeWhileOn places a time of birth among the detector's
// switched-on spells.
class TestNewRecording : public QObject
{
    Q_OBJECT

private slots:
    void deletionLines_data();
    void deletionLines();
    void sideOfTheSwitch_data();
    void sideOfTheSwitch();
};

void TestNewRecording::deletionLines_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("aiOn");
    QTest::addColumn<QString>("species");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("line");

    const QString failed = QStringLiteral("Post Process finished - Analysis failed, File not deleted");
    QTest::newRow("0") << 0 << true << "Myotis" << false << "Post Process finished - File deletion deactivated";
    QTest::newRow("1 no call") << 1 << true << "No Call" << true << "Post Process finished - No Call File deleted";
    QTest::newRow("1 call") << 1 << true << "Myotis" << false << "Post Process finished - Call File not deleted";
    // An empty species with the AI on means a failed analysis, which keeps the file in modes 1, 2
    // and 3.
    QTest::newRow("1 failed analysis") << 1 << true << "" << false << failed;
    // With the AI off, mode 1 has no result to judge by: the file stays and no text is given.
    QTest::newRow("1 AI off") << 1 << false << "" << false << "";
    QTest::newRow("2 call") << 2 << true << "Myotis" << true << "Post Process finished - Call File deleted";
    QTest::newRow("2 no call") << 2 << true << "No Call" << false
                               << "Post Process finished - No Call File not deleted";
    QTest::newRow("2 failed analysis") << 2 << true << "" << false << failed;
    QTest::newRow("3 failed analysis") << 3 << true << "" << false << failed;
    // The same empty species as in the row above, but with the AI off it is no failure, so mode 3
    // deletes.
    QTest::newRow("3 AI off") << 3 << false << "" << true << "Post Process finished - File deleted";
}

void TestNewRecording::deletionLines()
{
    QFETCH(int, mode);
    QFETCH(bool, aiOn);
    QFETCH(QString, species);
    QFETCH(bool, removed);
    QFETCH(QString, line);
    const newrecording::Deletion d = newrecording::deletionFor(mode, aiOn, species);
    QCOMPARE(d.remove, removed);
    // Only the text for the expected outcome is compared; a row says nothing about the other one.
    QCOMPARE(removed ? d.removedLine : d.keptLine, line);
}

void TestNewRecording::sideOfTheSwitch_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<qint64>("onSince");
    QTest::addColumn<qint64>("born");
    QTest::addColumn<bool>("analysed");
    // Index of the earlier spell that matched, or -1 if none did, also when the spell under way
    // matched.
    QTest::addColumn<int>("spell");

    // Earlier spells: (1000, 2000] and (3000, 4000]; the one under way since 5000.
    QTest::newRow("in the spell under way") << true << qint64(5000) << qint64(5001) << true << -1;
    // A spell excludes its start and includes its end: born at 5000 is not analysed, 5001 is; 2000
    // still belongs to spell 0, 2001 does not.
    QTest::newRow("at the switch-on") << true << qint64(5000) << qint64(5000) << false << -1;
    QTest::newRow("between spells") << true << qint64(5000) << qint64(2500) << false << -1;
    QTest::newRow("at an earlier switch-off") << true << qint64(5000) << qint64(2000) << true << 0;
    QTest::newRow("just after an earlier switch-off") << true << qint64(5000) << qint64(2001) << false << -1;
    QTest::newRow("in the second earlier spell") << true << qint64(5000) << qint64(3500) << true << 1;
    QTest::newRow("off, in an earlier spell") << false << qint64(-1) << qint64(3500) << true << 1;
    QTest::newRow("off, after the last spell") << false << qint64(-1) << qint64(4500) << false << -1;
    QTest::newRow("on, since unknown") << true << qint64(-1) << qint64(100) << true << -1;
    QTest::newRow("birth unknown, on") << true << qint64(5000) << qint64(-1) << true << -1;
    QTest::newRow("birth unknown, off") << false << qint64(-1) << qint64(-1) << false << -1;
}

void TestNewRecording::sideOfTheSwitch()
{
    QFETCH(bool, on);
    QFETCH(qint64, onSince);
    QFETCH(qint64, born);
    QFETCH(bool, analysed);
    QFETCH(int, spell);
    const newrecording::DetectorSpells spells{on, onSince, {{1000, 2000}, {3000, 4000}}};
    // Neither -1 nor an index, so a call that leaves it unset fails the comparison below.
    int index = -2;
    QCOMPARE(newrecording::madeWhileOn(born, spells, &index), analysed);
    QCOMPARE(index, spell);
}

QTEST_GUILESS_MAIN(TestNewRecording)
#include "test_newrecording.moc"
