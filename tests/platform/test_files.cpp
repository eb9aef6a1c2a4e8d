// Whole-file rewrites through a temporary file and the creation time that survives them; the
// watch on a folder's entries.
#include "platform/files/atomicrewrite.h"
#include "platform/files/filetimes.h"
#include "platform/files/folderwatch.h"
#include "tests/platform/leaseright.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

class TestFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rewriteReplacesContentAndKeepsFileFacts();
    void creationTimeSources();
    void cancelledRewriteLeavesNothing();
    void rewriteWaitsForTheWriter_data();
    void rewriteWaitsForTheWriter();
    void staleTemporaryFilesRemoved();
    void rewriteKeepsOwnerAndGroup();
    void foreignFileWaitsUntilPlainlyFinished();
    void folderChangesAreTold_data();
    void folderChangesAreTold();
    void pollingAYearOfRecordingsRests();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    static void put(const QString &file, const QByteArray &bytes);
    static QByteArray get(const QString &file);
    QStringList allNames() const
    {
        return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFiles::put(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray TestFiles::get(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void TestFiles::rewriteReplacesContentAndKeepsFileFacts()
{
    const QString file = path(QStringLiteral("r.wav"));
    put(file, "old content");
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QDateTime created = filetimes::creationTime(file);
    QVERIFY(created.isValid());
    const auto inode = QFileInfo(file).fileTime(QFileDevice::FileBirthTime);
    QTest::qSleep(20); // a new inode would now get a later birth time

    AtomicRewrite rewrite(file);
    QVERIFY(rewrite.open());
    QCOMPARE(rewrite.device()->write("new"), qint64(3));
    // Until the commit the recording is untouched and the temporary file is hidden beside it.
    QCOMPARE(get(file), QByteArray("old content"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"r.wav"});
    QCOMPARE(allNames().size(), 2);
    QVERIFY(AtomicRewrite::isTemporaryName(allNames().first()));
    QVERIFY(!allNames().first().endsWith(QLatin1String(".wav"), Qt::CaseInsensitive));
    QVERIFY(rewrite.commit());

    QCOMPARE(get(file), QByteArray("new"));
    QCOMPARE(allNames(), QStringList{"r.wav"});
    QCOMPARE(QFileInfo(file).permissions() &
                 (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // The file system gives the new inode a new birth time; the creation time stays.
    QVERIFY(QFileInfo(file).fileTime(QFileDevice::FileBirthTime) != inode || !inode.isValid());
    QCOMPARE(filetimes::creationTime(file), created);

    // A second rewrite and a copy (the backup) keep it as well.
    AtomicRewrite again(file);
    QVERIFY(again.open());
    again.device()->write("newer");
    QVERIFY(again.commit());
    QCOMPARE(filetimes::creationTime(file), created);
    const QString copy = path(QStringLiteral("copy.wav"));
    QVERIFY(QFile::copy(file, copy));
    QVERIFY(filetimes::carryCreationTime(file, copy));
    QCOMPARE(filetimes::creationTime(copy), created);
}

void TestFiles::creationTimeSources()
{
    const QString file = path(QStringLiteral("a.wav"));
    put(file, "x");
    // Without a recorded time: the birth time where the file system keeps one, else the
    // modification time.
    const QFileInfo info(file);
    const QDateTime expected = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    QCOMPARE(filetimes::creationTime(file), expected);
    // A recorded time comes first.
    const QDateTime recorded(QDate(2024, 5, 6), QTime(22, 10, 5, 123), Qt::UTC);
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    QVERIFY(filetimes::recordCreationTime(fd, recorded));
    ::close(fd);
    QCOMPARE(filetimes::creationTime(file), recorded);
    QCOMPARE(filetimes::creationTime(QFileInfo(file)), recorded);
    QVERIFY(!filetimes::creationTime(path(QStringLiteral("missing.wav"))).isValid());
}

void TestFiles::cancelledRewriteLeavesNothing()
{
    const QString file = path(QStringLiteral("r.wav"));
    put(file, "old");
    {
        AtomicRewrite rewrite(file);
        QVERIFY(rewrite.open());
        rewrite.device()->write("half");
    } // destroyed without commit
    QCOMPARE(get(file), QByteArray("old"));
    QCOMPARE(allNames(), QStringList{"r.wav"});

    // A folder that does not exist: open fails, nothing is created.
    AtomicRewrite nowhere(path(QStringLiteral("gone/r.wav")));
    QVERIFY(!nowhere.open());
    QVERIFY(!nowhere.errorString().isEmpty());
}

void TestFiles::rewriteWaitsForTheWriter_data()
{
    QTest::addColumn<bool>("otherUser");
    QTest::newRow("writer of this user, leases tell") << false;
    QTest::newRow("writer of another user, no lease right") << true;
}

// Bytes a writer adds after the rename would go to the replaced file: while any process holds
// the file open for writing, a rewrite replaces nothing and says the file is changing.
void TestFiles::rewriteWaitsForTheWriter()
{
    QFETCH(bool, otherUser);
    if (otherUser && ::geteuid() != 0)
        QSKIP("a writer of another user needs root to start it");
    // A folder the other user can reach.
    QTemporaryDir shared(QStringLiteral("/tmp/vespera-rewrite-XXXXXX"));
    QVERIFY(shared.isValid());
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
    const QString file = shared.path() + QStringLiteral("/r.wav");
    QStringList command{QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("exec 3>\"$1\"; printf first >&3; exec sleep 60"), QStringLiteral("sh"), file};
    if (otherUser)
        command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups")} +
                  command;
    QProcess writer;
    writer.start(otherUser ? QStringLiteral("setpriv") : command.takeFirst(), command);
    QVERIFY(writer.waitForStarted(10000));
    QTRY_COMPARE(get(file), QByteArray("first"));
    WithoutLeaseRight noLease;
    if (otherUser && !noLease.active())
        QSKIP("cannot give up the lease right here");

    AtomicRewrite rewrite(file);
    rewrite.requireUnchanged(FileIdentity::ofPath(file));
    QVERIFY(rewrite.open());
    QCOMPARE(rewrite.device()->write("rewritten"), qint64(9));
    QVERIFY(!rewrite.commit());
    QVERIFY(rewrite.originalChanged());
    QCOMPARE(get(file), QByteArray("first"));
    QCOMPARE(QDir(shared.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"r.wav"});

    writer.kill();
    QVERIFY(writer.waitForFinished(10000));
    AtomicRewrite again(file);
    again.requireUnchanged(FileIdentity::ofPath(file));
    QVERIFY(again.open());
    QCOMPARE(again.device()->write("rewritten"), qint64(9));
    QVERIFY2(again.commit(), qPrintable(again.errorString()));
    QCOMPARE(get(file), QByteArray("rewritten"));
}

void TestFiles::staleTemporaryFilesRemoved()
{
    put(path(QStringLiteral("r.wav")), "recording");
    // A rewrite that is still running holds its lock: its file stays.
    AtomicRewrite running(path(QStringLiteral("r.wav")));
    QVERIFY(running.open());
    put(path(QStringLiteral(".r.wav.rewrite-AbC123")), "left by a killed rewrite");
    put(path(QStringLiteral(".r.wav.rewrite-12")), "not ours");
    put(path(QStringLiteral("notes.rewrite-AbC123")), "not ours");
    QCOMPARE(allNames().size(), 5);

    QCOMPARE(removeStaleRewrites(m_dir->path()), 1);
    QVERIFY(!QFile::exists(path(QStringLiteral(".r.wav.rewrite-AbC123"))));
    QCOMPARE(allNames().size(), 4);
    running.device()->write("rewritten");
    QVERIFY(running.commit());
    QCOMPARE(get(path(QStringLiteral("r.wav"))), QByteArray("rewritten"));
    QCOMPARE(removeStaleRewrites(m_dir->path()), 0);
    QCOMPARE(allNames(), (QStringList{".r.wav.rewrite-12", "notes.rewrite-AbC123", "r.wav"}));
    QCOMPARE(removeStaleRewrites(path(QStringLiteral("missing"))), 0);
}

// A recording of the recorder's user stays that user's after the rewrite, so that the recorder
// can reopen it to append.
void TestFiles::rewriteKeepsOwnerAndGroup()
{
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    const QString file = path(QStringLiteral("r.wav"));
    put(file, "old content");
    const QByteArray name = QFile::encodeName(file);
    QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
    QVERIFY(::chmod(name.constData(), 0664) == 0);
    AtomicRewrite rewrite(file);
    QVERIFY(rewrite.open());
    rewrite.device()->write("new");
    QVERIFY2(rewrite.commit(), qPrintable(rewrite.errorString()));
    struct stat st;
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(65534));
    QCOMPARE(st.st_gid, gid_t(65534));
    QCOMPARE(st.st_mode & 07777, mode_t(0664));
    QCOMPARE(get(file), QByteArray("new"));
}

// Without the right to give it back, another user's file that its writer may still append to is
// not replaced; once it has plainly been left alone it is.
void TestFiles::foreignFileWaitsUntilPlainlyFinished()
{
    if (::geteuid() != 0)
        QSKIP("making a file of another user needs root");
    const QString file = path(QStringLiteral("r.wav"));
    put(file, "old content");
    const QByteArray name = QFile::encodeName(file);
    QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
    WithoutChownRight ordinaryUser;
    if (!ordinaryUser.active())
        QSKIP("cannot drop the right to give files away");
    QVERIFY(!AtomicRewrite::mayGiveFilesAway());
    QVERIFY(AtomicRewrite::foreignWriterMayReturnMs(file) > 0);
    {
        AtomicRewrite rewrite(file);
        QVERIFY(rewrite.open());
        rewrite.device()->write("new");
        QVERIFY(!rewrite.commit());
        QVERIFY2(rewrite.errorString().contains(QStringLiteral("another user")), qPrintable(rewrite.errorString()));
    }
    QCOMPARE(get(file), QByteArray("old content"));
    QCOMPARE(allNames(), QStringList{"r.wav"});
    struct stat st;
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(65534));

    // Untouched for an hour: plainly finished.
    const struct timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    QCOMPARE(::utimes(name.constData(), hourAgo), 0);
    QCOMPARE(AtomicRewrite::foreignWriterMayReturnMs(file), qint64(0));
    AtomicRewrite rewrite(file);
    QVERIFY(rewrite.open());
    rewrite.device()->write("new");
    QVERIFY2(rewrite.commit(), qPrintable(rewrite.errorString()));
    QCOMPARE(get(file), QByteArray("new"));
}

void TestFiles::folderChangesAreTold_data()
{
    QTest::addColumn<bool>("polling");
    QTest::newRow("inotify") << false;
    QTest::newRow("polling") << true;
}

void TestFiles::folderChangesAreTold()
{
    QFETCH(bool, polling);
    const QString folder = path(QStringLiteral("ch1"));
    const QString outside = path(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(outside));
    put(folder + QStringLiteral("/kept.wav"), "x");
    FolderWatch watch(polling ? FolderWatch::Mode::Polling : FolderWatch::Mode::Auto);
    QVERIFY(!watch.addPath(path(QStringLiteral("missing"))));
    QVERIFY(!watch.addPath(folder + QStringLiteral("/kept.wav")));
    QVERIFY(watch.addPath(folder));
    if (!polling && watch.polled(folder))
        QSKIP("every inotify instance of this user is taken");
    QCOMPARE(watch.polled(folder), polling);
    QCOMPARE(watch.directories(), QStringList{folder});
    QSignalSpy told(&watch, &FolderWatch::directoryChanged);
    // Until nothing has been told for more than a look's interval.
    const auto still = [&] {
        for (int i = 0; i < 10; ++i) {
            told.clear();
            QTest::qWait(FolderWatch::PollIntervalMs * 6 / 5);
            if (told.isEmpty())
                return true;
        }
        return false;
    };
    const auto toldOf = [&](const char *what, const std::function<bool()> &change) {
        QVERIFY2(still(), what);
        QVERIFY2(change(), what);
        QTRY_VERIFY2_WITH_TIMEOUT(!told.isEmpty(), what, 30000);
        QCOMPARE(told.first().first().toString(), folder);
    };
    toldOf("made", [&] { QFile f(folder + QStringLiteral("/new.wav")); return f.open(QIODevice::WriteOnly); });
    toldOf("renamed", [&] {
        return QFile::rename(folder + QStringLiteral("/new.wav"), folder + QStringLiteral("/renamed.wav"));
    });
    toldOf("moved out", [&] {
        return QFile::rename(folder + QStringLiteral("/renamed.wav"), outside + QStringLiteral("/out.wav"));
    });
    toldOf("moved in", [&] {
        return QFile::rename(outside + QStringLiteral("/out.wav"), folder + QStringLiteral("/in.wav"));
    });
    toldOf("removed", [&] { return QFile::remove(folder + QStringLiteral("/in.wav")); });

    // A recording growing is not a change of the folder's entries.
    QVERIFY(still());
    {
        QFile grown(folder + QStringLiteral("/kept.wav"));
        QVERIFY(grown.open(QIODevice::Append));
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(grown.write(QByteArray(4096, 'g')), qint64(4096));
            QVERIFY(grown.flush());
            QTest::qWait(300);
        }
    }
    QTest::qWait(FolderWatch::PollIntervalMs * 3 / 2);
    QVERIFY2(told.isEmpty(), "a write into a file was told as a change of the folder");

    // The folder itself going is told, and it is watched no longer.
    toldOf("folder removed", [&] { return QDir(folder).removeRecursively(); });
    QTRY_VERIFY(watch.directories().isEmpty());
    QVERIFY(watch.addPath(outside));
    QVERIFY(watch.removePath(outside));
    QVERIFY(!watch.removePath(outside));
    QVERIFY(watch.directories().isEmpty());
}

// Without inotify a folder of a year's recordings is looked at often: each look must cost
// next to nothing while the folder stands still (a listing of it costs tens of milliseconds), and
// a new recording is still told.
void TestFiles::pollingAYearOfRecordingsRests()
{
    const QString folder = path(QStringLiteral("ch1"));
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < 50000; ++i) {
        const QByteArray name = QFile::encodeName(folder + QStringLiteral("/old_%1.wav").arg(i, 5, 10, QLatin1Char('0')));
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    FolderWatch watch(FolderWatch::Mode::Polling);
    QVERIFY(watch.addPath(folder));
    QSignalSpy told(&watch, &FolderWatch::directoryChanged);
    QTest::qWait(FolderWatch::PollIntervalMs * 5 / 2);
    told.clear();
    const auto cpuNs = [] {
        struct timespec t;
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    // One timer ends the wait: qWait wakes every 10 ms, and on a busy machine those ~300 wakes
    // alone cost tens of milliseconds of this thread's time. A listing per look costs ~400 ms.
    QEventLoop rest;
    QTimer::singleShot(3000, &rest, &QEventLoop::quit);
    const qint64 before = cpuNs();
    rest.exec();
    const qint64 used = cpuNs() - before;
    QVERIFY(told.isEmpty());
    QVERIFY2(used < 60000000, qPrintable(QStringLiteral("%1 ms in 3 s").arg(used / 1000000)));
    put(folder + QStringLiteral("/new.wav"), "RIFF");
    QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 30000);
}

QTEST_GUILESS_MAIN(TestFiles)
#include "test_files.moc"
