// What the deletion mode says and does with one post-processed recording.
#include "bookkeeping/newrecording.h"

#include <QtTest>

class TestNewRecording : public QObject
{
    Q_OBJECT

private slots:
    void deletionLines_data();
    void deletionLines();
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
    QTest::newRow("1 failed analysis") << 1 << true << "" << false << failed;
    QTest::newRow("1 AI off") << 1 << false << "" << false << "";
    QTest::newRow("2 call") << 2 << true << "Myotis" << true << "Post Process finished - Call File deleted";
    QTest::newRow("2 no call") << 2 << true << "No Call" << false
                               << "Post Process finished - No Call File not deleted";
    QTest::newRow("2 failed analysis") << 2 << true << "" << false << failed;
    QTest::newRow("3 failed analysis") << 3 << true << "" << false << failed;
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
    QCOMPARE(removed ? d.removedLine : d.keptLine, line);
}

QTEST_GUILESS_MAIN(TestNewRecording)
#include "test_newrecording.moc"
