/*
 * Checks version comparison, string narrowing, process lookup, child starting and the list of
 * installed programs, partly on made-up files and partly on real processes. The lookup tests build
 * a small process table in a temporary folder or run a renamed copy of sleep. The tests about a
 * starter's death fork a process that starts children, sends their ids through a pipe and leaves
 * by _exit; the parent reaps it and then watches the children through /proc. The locale and the
 * station root are shared by the whole process, so the tests that touch them depend on their state
 * at entry.
 */
#include "platform/station/stationroot.h"
#include "platform/winsys/childprocess.h"
#include "platform/winsys/installedprograms.h"
#include "platform/winsys/processes.h"
#include "platform/winsys/versions.h"
#include "tests/platform/childstarts.h"
#include "tests/platform/descriptors.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The process is there and no zombie.
bool running(qint64 pid)
{
    // The entry disappears once the process has been reaped, so a failed open counts as ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself hold blanks and brackets, so the search is for the last
    // one: in "12 (a) b) S 1" the offset 2 skips the bracket and the blank and lands on S. A
    // zombie counts as ended because an orphan may stay one until its new parent reaps it.
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

} // namespace

class TestWinsys : public QObject
{
    Q_OBJECT

private slots:
    void versionComparison_data();
    void versionComparison();
    void productVersionFromTheVersionFile();
    void narrowStringsAreCut();

    void executableNames_data();
    void executableNames();
    void snapshotReadsTheProcessTable();
    void findAndKillRealChildren();
    void childInheritsNoDescriptor_data();
    void childInheritsNoDescriptor();
    void childThatCannotStart_data();
    void childThatCannotStart();
    void childOutlivesItsStarter_data();
    void childOutlivesItsStarter();
    void boundChildOfADeadStarter_data();
    void boundChildOfADeadStarter();

    void installedPrograms_data();
    void installedPrograms();
    void newStationHasTheRecorderEntry();

private:
    // A failing check in here marks the test as failed but returns from this helper alone; the
    // caller runs on.
    static void put(const QString &file, const QByteArray &bytes)
    {
        // Missing parent folders are made, so a caller may name a nested file such as "100/stat"
        // directly.
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }
};

void TestWinsys::versionComparison_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("minimum");
    QTest::addColumn<bool>("atLeast");
    // As text "10" sorts before "8"; compared as numbers, 10 is the higher.
    QTest::newRow("numbers, not text") << "4.3.10.0"
                                       << "4.3.8.0" << true;
    QTest::newRow("missing part is 0") << "4.3.8"
                                       << "4.3.8.0" << true;
    QTest::newRow("lower") << "4.3.7.9"
                           << "4.3.8.0" << false;
    QTest::newRow("empty") << ""
                           << "4.3.2.0" << false;
    QTest::newRow("equal") << "4.3.2.0"
                           << "4.3.2.0" << true;
    QTest::newRow("first part decides") << "5"
                                        << "4.9.9.9" << true;
    // The x counts as 0 and the parts after it still count: 4.0.9 against 4.0.9.
    QTest::newRow("non-number part is 0") << "4.x.9"
                                          << "4.0.9" << true;
    QTest::newRow("longer minimum") << "4.3"
                                    << "4.3.0.1" << false;
}

void TestWinsys::versionComparison()
{
    QFETCH(QString, version);
    QFETCH(QString, minimum);
    QFETCH(bool, atLeast);
    QCOMPARE(isVersionAtLeast(version, minimum), atLeast);
}

void TestWinsys::productVersionFromTheVersionFile()
{
    QTemporaryDir dir;
    const QString recorder = dir.filePath(QStringLiteral("rec_usgh.exe"));
    // The version comes from a text file beside the program, with .version in place of .exe. The
    // program itself is not created here, and the newline must not end up in the result.
    put(dir.filePath(QStringLiteral("rec_usgh.version")), "4.3.8.0\n");
    QTest::ignoreMessage(QtDebugMsg, "Version: 4.3.8.0");
    QCOMPARE(fileProductVersion(recorder), QStringLiteral("4.3.8.0"));
    QVERIFY(isVersionAtLeast(fileProductVersion(recorder), QStringLiteral("4.3.2.0")));

    QTest::ignoreMessage(QtDebugMsg, "Error in GetFileVersionInfo");
    QCOMPARE(fileProductVersion(dir.filePath(QStringLiteral("VesperaWatchdog.exe"))), QString());
}

void TestWinsys::narrowStringsAreCut()
{
    const std::wstring longText(600, L'a');
    // The limit counts bytes of the result: 600 letters come back as 511.
    QCOMPARE(toNarrowString(longText.c_str()).size(), std::size_t(511));
    QCOMPARE(toNarrowString(L"Vodafone.de"), std::string("Vodafone.de"));

    // Copied into a string because later setlocale calls may overwrite the text the pointer refers
    // to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // A system that lacks this locale skips the two UTF-8 checks instead of failing.
    if (std::setlocale(LC_ALL, "C.UTF-8")) {
        // A character that no longer fits whole is left out, not cut in half.
        const std::wstring text = std::wstring(510, L'a') + L"\u00e9";
        // The accented letter takes two bytes in UTF-8: 510 + 2 is 512, one more than fits, so 510
        // letters remain.
        QCOMPARE(toNarrowString(text.c_str()), std::string(510, 'a'));
        QCOMPARE(toNarrowString(L"\u00e9"), std::string("\xc3\xa9"));
    }
    std::setlocale(LC_ALL, "C");
    // The C locale has no form for the accented letter, and one such character empties the whole
    // result, the plain t included.
    QCOMPARE(toNarrowString(L"\u00e9t\u00e9"), std::string());
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
}

void TestWinsys::executableNames_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<bool>("matches");
    QTest::newRow("case ignored") << "rec_usgh.exe"
                                  << "REC_USGH.EXE" << true;
    // The .exe may be present in the wanted name and absent from the executable, so one name
    // serves for both systems.
    QTest::newRow(".exe matches the Linux name") << "rec_usgh"
                                                 << "REC_USGH.exe" << true;
    QTest::newRow("bare name") << "VesperaWatchdog"
                               << "vesperawatchdog" << true;
    QTest::newRow("other ending") << "rec_usgh.bin"
                                  << "rec_usgh.exe" << false;
    QTest::newRow("prefix only") << "rec_usg"
                                 << "rec_usgh.exe" << false;
    // The wanted name is a part of "rec_usgh.exe", yet an incomplete ending is not dropped: the
    // full .exe or nothing.
    QTest::newRow("no .exe added to the executable") << "rec_usgh"
                                                     << "rec_usgh.ex" << false;
}

void TestWinsys::executableNames()
{
    QFETCH(QString, executable);
    QFETCH(QString, wanted);
    QFETCH(bool, matches);
    QCOMPARE(winsys::executableNameMatches(executable, wanted), matches);
}

void TestWinsys::snapshotReadsTheProcessTable()
{
    QTemporaryDir proc;
    // Writes one entry of a made-up process table. An empty exe leaves out the link, which forces
    // the reader to find the name elsewhere.
    auto process = [&](const QString &pid, const QByteArray &state, const QString &exe,
                       const QByteArray &cmdline) {
        // The blank inside the parentheses catches a reader that splits the line at blanks: it
        // would take "y)" for the state.
        put(proc.filePath(pid + QStringLiteral("/stat")), pid.toUtf8() + " (x y) " + state + " 1 1\n");
        put(proc.filePath(pid + QStringLiteral("/cmdline")), cmdline);
        put(proc.filePath(pid + QStringLiteral("/comm")), "comm-name\n");
        if (!exe.isEmpty())
            QVERIFY(QFile::link(exe, proc.filePath(pid + QStringLiteral("/exe"))));
    };
    // The kernel adds " (deleted)" to the link when the program file was removed or replaced while
    // running; the suffix must not become part of the name. The entries are created out of order
    // so that the sorting below is put to the test.
    process(QStringLiteral("100"), "S", QStringLiteral("/opt/bin/rec_usgh (deleted)"), QByteArray());
    process(QStringLiteral("12"), "Z", QStringLiteral("/opt/bin/rec_usgh"), QByteArray());
    // The length is given because the arguments are separated by zero bytes, and a plain literal
    // would end at the first: 30 characters of path, a zero, "--x" and a zero make 35.
    process(QStringLiteral("7"), "R", QString(), QByteArray("/usr/lib/other/VesperaWatchdog\0--x\0", 35));
    process(QStringLiteral("3"), "S", QString(), QByteArray());
    // A folder whose name is not a number is no process and must be passed over.
    put(proc.filePath(QStringLiteral("self/stat")), "1 (s) S\n");

    QList<winsys::ProcessEntry> entries;
    QVERIFY(winsys::createProcessTable(proc.path())->snapshot(&entries));
    // Sorted by number: 3, 7, 100, where text order would put 100 first. The names show the
    // fallback: the link for 100 and the command line for 7 win over comm, which is used for 3
    // because it has neither.
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0).pid, 3u);
    QCOMPARE(entries.at(0).executableName, QStringLiteral("comm-name"));
    QCOMPARE(entries.at(1).pid, 7u);
    QCOMPARE(entries.at(1).executableName, QStringLiteral("VesperaWatchdog"));
    QCOMPARE(entries.at(2).pid, 100u); // the zombie 12 has ended already
    QCOMPARE(entries.at(2).executableName, QStringLiteral("rec_usgh"));

    // A table that cannot be read is reported as a failure, not as an empty list.
    QVERIFY(!winsys::createProcessTable(proc.filePath(QStringLiteral("absent")))->snapshot(&entries));
}

void TestWinsys::findAndKillRealChildren()
{
    QTemporaryDir dir;
    // A private copy, so that no other process on the machine carries the name.
    const QString program = dir.filePath(QStringLiteral("vesp_rec_usgh"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));

    QProcess first, second;
    first.start(program, {QStringLiteral("30")});
    second.start(program, {QStringLiteral("30")});
    QVERIFY(first.waitForStarted() && second.waitForStarted());
    // The lookup returns the first match in table order, which is the lowest id. Ids may wrap
    // around, so the child started second can be the lower one.
    const quint32 lower = quint32(qMin(first.processId(), second.processId()));
    QProcess &firstInTable = quint32(first.processId()) == lower ? first : second;
    QProcess &other = &firstInTable == &first ? second : first;

    quint32 pid = 0;
    // The capitals and the .EXE follow the rules in executableNames: they match a Linux program
    // without an ending.
    QVERIFY(findProcessByName(QStringLiteral("VESP_REC_USGH.EXE"), pid));
    QCOMPARE(pid, lower);

    killProcessByName(QStringLiteral("vesp_rec_usgh.exe"));
    QVERIFY(firstInTable.waitForFinished(5000));
    // One call ends one process, the first match; the other child must still be running.
    QCOMPARE(other.state(), QProcess::Running);
    QTRY_VERIFY(findProcessByName(QStringLiteral("vesp_rec_usgh"), pid) && pid == quint32(other.processId()));

    killProcessByName(QStringLiteral("vesp_rec_usgh.exe"));
    QVERIFY(other.waitForFinished(5000));
    // Any value will do as long as it is recognisable: a failed search must leave the caller's
    // variable untouched.
    pid = 4242;
    QTRY_VERIFY(!findProcessByName(QStringLiteral("vesp_rec_usgh.exe"), pid));
    QCOMPARE(pid, 4242u);
    killProcessByName(QStringLiteral("vesp_rec_usgh.exe")); // nothing left: no effect, no report
}

void TestWinsys::installedPrograms_data()
{
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<QString>("expected");
    // This row has Windows line ends and backslashes: the carriage return must be stripped, while
    // the backslashes stay as they are.
    const QByteArray recorder(
        "[64-bit/{A1}]\r\nDisplayName=RECORDER USGH\r\nInstallLocation=C:\\Program Files\\Rec\\\r\n");
    QTest::newRow("found") << recorder << "C:\\Program Files\\Rec\\";
    // Display names are compared with regard to case, unlike process names. An empty expectation
    // means not found.
    QTest::newRow("case differs") << QByteArray(
                                         "[64-bit/A]\nDisplayName=Recorder USGH\nInstallLocation=/a/\n")
                                  << "";
    QTest::newRow("entry without location passed over")
        << QByteArray("[64-bit/A]\nDisplayName=RECORDER USGH\n[64-bit/B]\nDisplayName=RECORDER USGH\n"
                      "InstallLocation=/b/\n")
        << "/b/";
    // The 64-bit list wins although its entry stands later in the file, so the position in the
    // file does not decide between the lists.
    QTest::newRow("32-bit list after the 64-bit list")
        << QByteArray("[32-bit/A]\nDisplayName=RECORDER USGH\nInstallLocation=/32/\n"
                      "[64-bit/B]\nDisplayName=RECORDER USGH\nInstallLocation=/64/\n")
        << "/64/";
    // A 64-bit entry without a location does not end the search; it goes on into the 32-bit list.
    QTest::newRow("only in the 32-bit list")
        << QByteArray("[64-bit/A]\nDisplayName=RECORDER USGH\n[32-bit/B]\nDisplayName=RECORDER USGH\n"
                      "InstallLocation=/32/\n")
        << "/32/";
    QTest::newRow("other program") << QByteArray(
                                          "[64-bit/A]\nDisplayName=RECORDER USGH 2\nInstallLocation=/x/\n")
                                   << "";
}

void TestWinsys::installedPrograms()
{
    QFETCH(QByteArray, entries);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("installed-programs.ini"));
    put(file, entries);
    QCOMPARE(findInstalledProgram(file, QStringLiteral("RECORDER USGH")), expected);
}

void TestWinsys::newStationHasTheRecorderEntry()
{
    // The test runs on a private station root.
    QCOMPARE(findInstalledProgram(QStringLiteral("RECORDER USGH")), QString());
    // The empty answer above needs a root that nobody has prepared earlier in this run. Preparing
    // it writes entries that point to the folder given here.
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    const QString folder = findInstalledProgram(QStringLiteral("RECORDER USGH"));
    QCOMPARE(QDir::cleanPath(folder), QDir::cleanPath(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    // Checked apart from the comparison above, because cleanPath drops the closing slash. With the
    // slash, a file name can be appended directly.
    QVERIFY(folder.endsWith(QLatin1Char('/')));
    QCOMPARE(findInstalledProgram(QStringLiteral("Vespera")), folder);

    // A prepared station keeps its entries.
    put(StationRoot::installedProgramsFile(),
        "[64-bit/R]\nDisplayName=RECORDER USGH\nInstallLocation=/moved/\n");
    // A different folder is given on purpose: if the entries were written anew, "/elsewhere" would
    // show up instead of "/moved/".
    QVERIFY(StationRoot::prepare(QStringLiteral("/elsewhere")));
    QCOMPARE(findInstalledProgram(QStringLiteral("RECORDER USGH")), QStringLiteral("/moved/"));
}

void TestWinsys::childInheritsNoDescriptor_data()
{
    QTest::addColumn<testchildren::Start>("start");
    for (const auto start :
         {testchildren::Start::Bound, testchildren::Start::Outliving, testchildren::Start::Detached})
        QTest::newRow(qPrintable(testchildren::name(start))) << start;
}

void TestWinsys::childInheritsNoDescriptor()
{
    QFETCH(testchildren::Start, start);
    // A descriptor that another thread has just opened and not yet marked close-on-exec, as a
    // library's socket is for a moment.
    int ends[2];
    // Plain pipe() leaves out close-on-exec, so both ends would pass into a started program unless
    // the start itself closes them.
    QCOMPARE(::pipe(ends), 0);
    // The link text "pipe:[number]" names the pipe itself. Descriptor numbers would prove nothing,
    // since the child can use the same number for something else.
    const QString pipe = testdescriptors::targets(QStringLiteral("self")).value(ends[0]);
    QVERIFY(pipe.startsWith(QLatin1String("pipe:[")));

    QMap<int, QString> held;
    {
        const testchildren::Child child(start, QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        ::close(ends[0]);
        ::close(ends[1]);
        QVERIFY(child.pid() > 0);
        // Read inside the block, while the child object still exists; afterwards its process may
        // be gone.
        held = testdescriptors::targets(child.pidText());
    }
    // Without this an unreadable descriptor folder would give an empty map, and the loop below
    // would pass without checking anything.
    QVERIFY(!held.isEmpty());
    // Numbers 0 to 2 are left out as the child's standard streams; above them the pipe must not
    // appear.
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        QVERIFY2(it.key() <= 2 || it.value() != pipe, qPrintable(QStringLiteral("%1 -> %2").arg(it.key()).arg(it.value())));
}

void TestWinsys::childThatCannotStart_data()
{
    QTest::addColumn<testchildren::Start>("start");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<bool>("starts");
    for (const auto start :
         {testchildren::Start::Bound, testchildren::Start::Outliving, testchildren::Start::Detached}) {
        const QByteArray kind = testchildren::name(start).toLatin1();
        QTest::newRow(kind + ": found on the search path") << start << "sleep" << QString() << true;
        QTest::newRow(kind + ": in a working directory") << start << "/bin/sleep"
                                                         << "/" << true;
        QTest::newRow(kind + ": missing program") << start << "/nonexistent/sleep" << QString() << false;
        // The file exists but carries no execute permission, so the failure comes from the exec
        // and not from the search for the file.
        QTest::newRow(kind + ": program not executable") << start << "/etc/passwd" << QString() << false;
        QTest::newRow(kind + ": missing working directory") << start << "/bin/sleep"
                                                            << "/nonexistent" << false;
    }
}

void TestWinsys::childThatCannotStart()
{
    QFETCH(testchildren::Start, start);
    QFETCH(QString, program);
    QFETCH(QString, workingDirectory);
    QFETCH(bool, starts);
    const testchildren::Child child(start, program, {QStringLiteral("30")}, workingDirectory);
    // A failed start must show as an id that is not above 0, also when the failure arises after
    // the fork, as with a missing working directory.
    QCOMPARE(child.pid() > 0, starts);
    if (starts)
        QVERIFY(QFile::exists(QStringLiteral("/proc/%1").arg(child.pid())));
}

void TestWinsys::childOutlivesItsStarter_data()
{
    QTest::addColumn<testchildren::Start>("start");
    QTest::addColumn<bool>("outlives");
    QTest::newRow("bound") << testchildren::Start::Bound << false;
    QTest::newRow("outliving") << testchildren::Start::Outliving << true;
    QTest::newRow("detached") << testchildren::Start::Detached << true;
}

void TestWinsys::childOutlivesItsStarter()
{
    QFETCH(testchildren::Start, start);
    QFETCH(bool, outlives);
    // A starter that ends without any clean-up, as a crashed program does; beside the child it
    // starts a bound one, whose end shows that the starter's death has been dealt with.
    int ids[2];
    // Close-on-exec keeps the write end out of the sleeping programs. If the starter died before
    // writing, the read below would otherwise wait until they ended; so it returns with nothing.
    QCOMPARE(::pipe2(ids, O_CLOEXEC), 0);
    const pid_t starter = ::fork();
    QVERIFY(starter >= 0);
    if (starter == 0) {
        // Created with new and not deleted: a destructor would be the very clean-up that a crashed
        // program does not get to do.
        auto *child = new testchildren::Child(start, QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        auto *witness = new testchildren::Child(testchildren::Start::Bound, QStringLiteral("/bin/sleep"),
                                                {QStringLiteral("30")});
        const qint64 pids[2] = {child->pid(), witness->pid()};
        // The 16 bytes are few enough to pass through the pipe in one piece, so the parent gets
        // both ids or none. The _exit that follows skips destructors and exit handlers, including
        // those of the test framework copied by the fork.
        const bool written = ::write(ids[1], pids, sizeof pids) == ssize_t(sizeof pids);
        ::_exit(written ? 0 : 1);
    }
    ::close(ids[1]);
    qint64 pids[2] = {-1, -1};
    const bool read = ::read(ids[0], pids, sizeof pids) == ssize_t(sizeof pids);
    ::close(ids[0]);
    int status = 0;
    // The starter is reaped before the results are checked, so a failed check leaves no zombie
    // behind.
    QCOMPARE(::waitpid(starter, &status, 0), starter);
    QVERIFY(read);
    QVERIFY(pids[0] > 0 && pids[1] > 0);
    // The witness must be gone first. Looking at the other child earlier could find it running
    // merely because the starter's death had not taken effect yet.
    QTRY_VERIFY_WITH_TIMEOUT(!running(pids[1]), 30000);
    if (outlives) {
        // A survivor is ended by hand right after the check; it has no starter left to do so.
        QVERIFY(running(pids[0]));
        ::kill(pid_t(pids[0]), SIGKILL);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!running(pids[0]), 30000);
    }
}

void TestWinsys::boundChildOfADeadStarter_data()
{
    QTest::addColumn<QString>("script");
    // The child ends through its close request (it leaves its note), not through the guard. (A
    // stopped child ends at once: the kernel hangs up the group that its parent's death orphans.)
    QTest::addColumn<bool>("closes");
    // With sh -c the argument after the script becomes $0, here the path of the note. The shell
    // runs a trap after its current command has ended, so the short sleep keeps the answer within
    // about 50 ms.
    QTest::newRow("finishes its file on the close request")
        << QStringLiteral("trap 'echo closed > \"$0\"; exit 0' TERM; while :; do sleep 0.05; done") << true;
    // An empty trap makes the shell ignore the signal, and the sleeps it starts inherit that, so
    // the request changes nothing.
    QTest::newRow("ignores the close request")
        << QStringLiteral("trap '' TERM; while :; do sleep 0.05; done") << false;
}

void TestWinsys::boundChildOfADeadStarter()
{
    QFETCH(QString, script);
    QFETCH(bool, closes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString note = dir.filePath(QStringLiteral("note"));
    constexpr int graceMs = 2000;
    // The starter ends without any clean-up, as a killed program does; it tells the child's id
    // and the moment it ended.
    int ids[2];
    QCOMPARE(::pipe2(ids, O_CLOEXEC), 0);
    const pid_t starter = ::fork();
    QVERIFY(starter >= 0);
    if (starter == 0) {
        auto *child = new BoundChildProcess;
        child->setDeathGraceMs(graceMs);
        child->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, note});
        // The second number is filled in just before the end. An id of -1 tells the parent that
        // the start failed.
        qint64 sent[2] = {child->waitForStarted(30000) ? child->processId() : -1, 0};
        // The guard runs once the start is told; the child has set its trap shortly after.
        QCoreApplication::processEvents();
        // A close request that came before the trap was set would end the shell at once, with no
        // note in the first case and no grace in the second.
        QThread::msleep(300);
        // The clock is monotonic and common to all processes of the machine, so the parent can
        // subtract this moment from its own reading.
        sent[1] = QDeadlineTimer::current().deadline();
        const bool written = ::write(ids[1], sent, sizeof sent) == ssize_t(sizeof sent);
        ::_exit(written ? 0 : 1);
    }
    ::close(ids[1]);
    qint64 got[2] = {-1, 0};
    const bool read = ::read(ids[0], got, sizeof got) == ssize_t(sizeof got);
    ::close(ids[0]);
    int status = 0;
    QCOMPARE(::waitpid(starter, &status, 0), starter);
    QVERIFY(read);
    QVERIFY(got[0] > 0);
    // The limit is the grace plus 30 s of slack for a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(!running(got[0]), graceMs + 30000);
    const qint64 endedAfter = QDeadlineTimer::current().deadline() - got[1];
    // Read after the child has ended, when the note is either complete or will not come. It tells
    // a child that closed by itself from one that was killed.
    QCOMPARE(QFile::exists(note), closes);
    // A child that does not close is given the grace before it is killed.
    if (!closes)
        QVERIFY2(endedAfter >= graceMs, qPrintable(QString::number(endedAfter)));
}

// No display is needed, but there is still an application object; the forked starters inherit it
// and use it for their processes and events.
QTEST_GUILESS_MAIN(TestWinsys)
#include "test_winsys.moc"
