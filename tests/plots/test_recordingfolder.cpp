// Which files are recordings, the same for every counter: the files-per-day chart, the activity
// plot, the spectrogram viewer's lists and the file watcher's counts and reports; and counts that
// stay exact for names whose hashes collide.
#include "bookkeeping/filenumberthread.h"
#include "plots/activitydata.h"
#include "plots/filesperdaydata.h"
#include "plots/inserttreewidgetthread.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

class TestRecordingFolder : public QObject
{
    Q_OBJECT

private slots:
    void sameRecordingsEverywhere_data();
    void sameRecordingsEverywhere();
    void namesWithCollidingHashesCountApart();
};

void TestRecordingFolder::sameRecordingsEverywhere_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("recording");
    QTest::newRow("lower") << "rec.wav" << true;
    QTest::newRow("upper") << "REC.WAV" << true;
    QTest::newRow("mixed case") << "rec.Wav" << true;
    QTest::newRow("mixed case 2") << "rec.wAV" << true;
    QTest::newRow("hidden") << ".hidden.wav" << false;
    QTest::newRow("hidden upper") << ".HIDDEN.WAV" << false;
    QTest::newRow("other extension") << "rec.wave" << false;
    QTest::newRow("no stem") << "wav" << false;
    QTest::newRow("folder") << "folder.wav/" << false;
}

// Each case alone in a channel folder: every counter takes it, or none does.
void TestRecordingFolder::sameRecordingsEverywhere()
{
    QFETCH(QString, name);
    QFETCH(bool, recording);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/ch1/");
    QVERIFY(QDir().mkpath(folder));
    const auto make = [&](const QString &n) {
        if (n.endsWith(QLatin1Char('/')))
            return QDir().mkpath(folder + n);
        QFile f(folder + n);
        return f.open(QIODevice::WriteOnly) && f.write("RIFF") == 4;
    };
    QVERIFY(make(name));
    const int expected = recording ? 1 : 0;

    const auto days = filesperday::countFolders({folder});
    int chart = 0;
    for (int n : qAsConst(days->channels[0].days))
        chart += n;
    QCOMPARE(chart, expected);
    QCOMPARE(activity::scanFolders({folder})->files, qint64(expected));

    InsertTreeWidgetThread viewer;
    QSignalSpy rows(&viewer, &InsertTreeWidgetThread::signalGetTreeWidgetItem);
    viewer.loadFolderInfo(folder);
    QCOMPARE(rows.count(), expected);

    FilenumberThread watcher;
    watcher.set(dir.path() + QLatin1Char('/'), QStringLiteral("ch1"), QString(), QString(), QString(), 1);
    QSignalSpy infos(&watcher, &FilenumberThread::newFileInfos);
    watcher.newFileInfosAllChannels();
    QTRY_COMPARE(infos.count(), 1);
    QCOMPARE(infos.at(0).at(0).toString(), QString::number(expected));

    // A second such file made while watching is a new recording for the watcher as well.
    QSignalSpy writing(&watcher, &FilenumberThread::newFileWriting);
    watcher.activateWatchers();
    const QString second = name.startsWith(QLatin1Char('.')) ? QStringLiteral(".2") + name.mid(1)
                                                             : QStringLiteral("2") + name;
    QVERIFY(make(second));
    if (recording)
        QTRY_COMPARE(writing.count(), 1);
    else
        QTest::qWait(300);
    QCOMPARE(writing.count(), expected);
}

// Two names of a year's folder that shared one key of the plots would count as one recording.
void TestRecordingFolder::namesWithCollidingHashesCountApart()
{
    // A pair of names alike in form whose 64-bit key made of two seeded 32-bit hashes collides:
    // both halves come from one hash, so it has 32 bits and a year's names meet often.
    const auto oldKey = [](const QString &n) {
        return (quint64(qHash(n, 0x9e3779b9U)) << 32) | quint64(qHash(n, 0x7f4a7c15U));
    };
    QHash<quint64, QString> seen;
    QString first, second;
    QRandomGenerator random(12345);
    for (int i = 0; i < 2000000 && first.isEmpty(); ++i) {
        QString n = QStringLiteral("rec_");
        for (int c = 0; c < 10; ++c)
            n += QChar(u'a' + random.bounded(26));
        n += QStringLiteral(".wav");
        const quint64 key = oldKey(n);
        const auto it = seen.constFind(key);
        if (it != seen.cend()) {
            first = *it;
            second = n;
        }
        else
            seen.insert(key, n);
    }
    QVERIFY2(!first.isEmpty(), "no pair of names with one key found");
    seen.clear();

    filesperday::ChannelDays days;
    QVERIFY(days.add(first, 100));
    QVERIFY(days.add(second, 100));
    QVERIFY(!days.add(first, 100)); // a name reported twice still counts once
    QCOMPARE(days.days.value(100), 2);
    activity::ChannelCounts counts;
    activity::Slot slot;
    slot.year = 2025;
    QVERIFY(counts.add(first, slot));
    QVERIFY(counts.add(second, slot));
    QVERIFY(!counts.add(second, slot));
    QCOMPARE(counts.filesIn(2025), 2);

    // And in a folder scan.
    QTemporaryDir dir;
    for (const QString &n : {first, second}) {
        QFile f(dir.filePath(n));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString folder = dir.path() + QLatin1Char('/');
    const auto counted = filesperday::countFolders({folder});
    int chart = 0;
    for (int n : qAsConst(counted->channels[0].days))
        chart += n;
    QCOMPARE(chart, 2);
    QCOMPARE(activity::scanFolders({folder})->files, qint64(2));
}

QTEST_GUILESS_MAIN(TestRecordingFolder)
#include "test_recordingfolder.moc"
