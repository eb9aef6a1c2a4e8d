// The watchdog's counting and restart against a process table and a main window that the test
// controls.

#include "platform/winsys/processes.h"
#include "watchdog/watchdog.h"
#include "watchdog/watchdoglog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using winsys::ProcessStatus;
using winsys::WindowResponse;

namespace {

// Each test builds a Watchdog on a platform of lambdas and a fake process table, then drives it by
// calling runCheck() or restartMainProgram() directly, with no timer and no real program. Window
// tests take scripted answers from the fixture, ends are recorded by the table, and a successful
// start adds a new entry to that same table, so a later check sees what an earlier restart did.
// Afterwards the tests compare the recorded pids, the counters and the lines of a real log file.
// init() puts the shared state back before each test function and data row.
const QString station = QStringLiteral("/stations/ours");

// Pids are handed out in rising order and the map is sorted by pid, so a snapshot lists programs
// in the order they were added and the last entry is the newest. The tests rely on both.
class FakeProcesses : public winsys::ProcessTable
{
public:
    struct Process
    {
        QString name;
        QString root;
        // What reading its state says; a process turns into a zombie between the table read
        // and the state read when the table still lists it.
        ProcessStatus status = ProcessStatus::Alive;
    };
    QMap<quint32, Process> processes;
    // Holds successful hard ends only: a refused or unknown pid leaves no trace here, and a
    // program that closed on request is found in closeRequested instead.
    QList<quint32> terminated;
    QList<quint32> refused; // processes that may not be ended
    // Records each request made to a listed process, including those that ignore it, so a test can
    // tell "asked and stayed" from "never asked".
    QList<quint32> closeRequested;
    QList<quint32> ignoresClose; // processes that stay on a close request
    // Processes no longer listed whose last threads still end: state reads until they are gone.
    QMap<quint32, int> exiting;
    quint32 nextPid = 100;

    // The default root makes a process one of our station's; pass another root for a foreign
    // station, or an empty one for a process whose root cannot be read.
    quint32 add(const QString &name, const QString &root = station)
    {
        processes.insert(nextPid, {name, root});
        return nextPid++;
    }
    bool snapshot(QList<winsys::ProcessEntry> *entries) override
    {
        // Entries carry only pid and name. State and station root have to be asked for by pid,
        // which is what lets a test list a process that is already a zombie.
        entries->clear();
        for (auto it = processes.cbegin(); it != processes.cend(); ++it) {
            entries->append({it.key(), it->name});
        }
        return true;
    }
    bool terminate(quint32 pid) override
    {
        if (refused.contains(pid) || !processes.contains(pid))
            return false;
        terminated.append(pid);
        // The entry goes at once, so the next snapshot or state read no longer finds it and a
        // caller has nothing to wait for.
        processes.remove(pid);
        return true;
    }
    bool requestClose(quint32 pid) override
    {
        if (!processes.contains(pid))
            return false;
        closeRequested.append(pid);
        // The request succeeds even for a process that stays, so the caller learns that it was
        // ignored only by looking at the process again.
        if (!ignoresClose.contains(pid))
            processes.remove(pid);
        return true;
    }
    ProcessStatus status(quint32 pid) override
    {
        // Looked at before the table, because an exiting process is no longer listed there. Each
        // read uses up one: with 3 set, three reads say Exiting and the fourth says Gone.
        if (exiting.value(pid) > 0) {
            --exiting[pid];
            return ProcessStatus::Exiting;
        }
        return processes.contains(pid) ? processes.value(pid).status : ProcessStatus::Gone;
    }
    // An unknown pid yields an empty string, the same answer as a process added with an empty
    // root.
    QString stationRoot(quint32 pid) override { return processes.value(pid).root; }
};

} // namespace

class TestWatchdog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void counting_data();
    void counting();
    void missingProgramIsRestartedAtOnce();
    void diedProgramEndsBeforeTheRestart();
    void bothTestsCountInOneCheck();
    void windowTestAfterRestartAsksTheNewProgram();
    void restartEndsEveryInstanceOfThisStation();
    void recorderIsAskedToCloseBeforeItIsEndedHard();
    void restartOutcomes_data();
    void restartOutcomes();
    void logLines();
    void unreachableHeartbeatIsToldOnce();

private:
    Watchdog::Platform platform();
    QStringList logMessages() const;

    // One folder serves the whole run, so whatever a test leaves in it is still there for the next
    // one unless init() removes it.
    QTemporaryDir dir;
    QString logPath;
    WatchdogLog log;
    FakeProcesses processes;
    QList<WindowResponse> windowAnswers; // one per window test; Responding when used up
    // Pids in the order their windows were asked, one entry per window test, whatever the answer
    // was.
    QList<quint32> probedPids;
    QString installLocation;
    // Full paths of the programs asked to start, failed attempts included.
    QStringList started;
    bool startSucceeds = true;
};

void TestWatchdog::init()
{
    QVERIFY(dir.isValid());
    logPath = dir.filePath(QStringLiteral("log/VesperaWatchdog.log"));
    // The log appends to an existing file, so the previous test's lines must go before it is
    // opened.
    QFile::remove(logPath);
    QVERIFY(log.open(logPath));
    // Assigning keeps the object's address, which platform() hands out, while clearing the lists
    // and starting the pids at 100 again.
    processes = FakeProcesses();
    windowAnswers.clear();
    probedPids.clear();
    // A real file stands for the installed program.
    installLocation = dir.filePath(QStringLiteral("install"));
    QVERIFY(QDir().mkpath(installLocation));
    // Only its existence matters: it stays empty and is never run, since startDetached is a lambda
    // here.
    QFile program(installLocation + QStringLiteral("/Vespera"));
    QVERIFY(program.open(QIODevice::WriteOnly));
    started.clear();
    startSucceeds = true;
}

void TestWatchdog::cleanup()
{
    log.close();
}

Watchdog::Platform TestWatchdog::platform()
{
    // The lambdas read the fixture when they are called, so a test may change the window answers,
    // the install location or the start result after its Watchdog has been built.
    Watchdog::Platform p;
    p.processes = &processes;
    p.stationRoot = station;
    p.probeWindow = [this](quint32 pid) {
        probedPids.append(pid);
        return windowAnswers.isEmpty() ? WindowResponse::Responding : windowAnswers.takeFirst();
    };
    // An empty string stands for "no install entry", and any name but Vespera gets it.
    p.findInstallLocation = [this](const QString &name) {
        return name == QLatin1String("Vespera") ? installLocation : QString();
    };
    p.startDetached = [this](const QString &program) {
        // Noted before the outcome is decided, so a failing start still counts as an attempt. On
        // success the new program appears under our station with a fresh pid.
        started.append(program);
        if (startSucceeds)
            processes.add(QStringLiteral("Vespera"));
        return startSucceeds;
    };
    // Ended fakes vanish at once, so there is nothing to wait for; the test of a slowly ending
    // program sets its own bound.
    p.endWaitMs = 0;
    return p;
}

// The messages of the log file, without their time stamps.
QStringList TestWatchdog::logMessages() const
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList messages;
    // Skipping empty parts drops the piece after the final line break, which would otherwise show
    // up as an extra, empty message.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        messages.append(line.section(QLatin1Char('\t'), 1));
    return messages;
}

// A program that answers again in time resets the count; only the sixth failure in a row
// restarts; a window that cannot be found neither counts nor resets.
void TestWatchdog::counting_data()
{
    QTest::addColumn<QString>(
        "answers"); // per check: H hung, R responding, N no window, Z zombie, U unknown state
    QTest::addColumn<int>("restarts");
    QTest::addColumn<int>("hungCount");
    QTest::addColumn<int>("processCount");

    // The sixth failure restarts within the same check and clears the count, hence 0 and not 6 at
    // the end.
    QTest::newRow("six hung checks") << "HHHHHH" << 1 << 0 << 0;
    QTest::newRow("five hung, then responding") << "HHHHHR" << 0 << 0 << 0;
    // Five H around one N: the N adds nothing and clears nothing, so the count ends at 5, one
    // short of a restart.
    QTest::newRow("no window keeps the count") << "HHNHHH" << 0 << 5 << 0;
    QTest::newRow("no window then the sixth") << "HHHNHHH" << 1 << 0 << 0;
    // The R clears the first three, and the five after it stay below six, although eight checks
    // failed in all.
    QTest::newRow("responding in between") << "HHHRHHHHH" << 0 << 5 << 0;
    // Zombies are counted by the process test and hung windows by the window test, so these rows
    // fill the last column and not the hung one.
    QTest::newRow("zombie six times") << "ZZZZZZ" << 1 << 0 << 0;
    QTest::newRow("zombie five times") << "ZZZZZ" << 0 << 0 << 5;
    QTest::newRow("unreadable state is no failure") << "UUUUUUUU" << 0 << 0 << 0;
}

void TestWatchdog::counting()
{
    QFETCH(QString, answers);
    QFETCH(int, restarts);
    QFETCH(int, hungCount);
    QFETCH(int, processCount);

    processes.add(QStringLiteral("Vespera"));
    Watchdog watchdog(log, platform());
    QStringList expected;
    // One running count is enough for both kinds of failure because no row mixes H and Z.
    int count = 0;
    for (const QChar answer : answers) {
        // Fetched anew for each check, since a restart replaces the entry: after the sixth failure
        // the last one is the newly started program.
        FakeProcesses::Process &current = processes.processes.last();
        // NotFound is the neutral answer, so for Z and U only the process test can change a count.
        windowAnswers = {WindowResponse::NotFound};
        switch (answer.toLatin1()) {
        case 'H':
            windowAnswers = {WindowResponse::Hung};
            break;
        case 'Z':
            current.status = ProcessStatus::Zombie;
            break;
        case 'U':
            current.status = ProcessStatus::Unknown;
            break;
        case 'R':
            windowAnswers = {WindowResponse::Responding};
            break;
        default:
            break;
        }
        if (answer == QLatin1Char('H') || answer == QLatin1Char('Z')) {
            expected.append(QStringLiteral("Vespera not responsive - Restart Counter ") +
                            QString::number(++count));
            // The counter line for 6 is still written, followed by the three restart lines, and
            // the next failure would be counted as 1.
            if (count == 6) {
                expected << QStringLiteral("Restarting Vespera...")
                         << QStringLiteral("Vespera.exe terminated.")
                         << QStringLiteral("Vespera started successfully.");
                count = 0;
            }
        } else if (answer == QLatin1Char('R')) {
            count = 0;
        }
        watchdog.runCheck();
    }
    QCOMPARE(logMessages(), expected);
    QCOMPARE(started.size(), restarts);
    QCOMPARE(watchdog.hungWindowCount(), hungCount);
    QCOMPARE(watchdog.processCheckFailCount(), processCount);
}

void TestWatchdog::missingProgramIsRestartedAtOnce()
{
    Watchdog watchdog(log, platform());
    // There is no count to fill here: a program absent from the table leads to a restart in the
    // very first check.
    watchdog.runCheck();
    QCOMPARE(logMessages(),
             QStringList({QStringLiteral("Vespera not running."), QStringLiteral("Restarting Vespera..."),
                          QStringLiteral("Vespera started successfully.")}));
    QCOMPARE(started, QStringList{installLocation + QStringLiteral("/Vespera")});
    QCOMPARE(watchdog.hungWindowCount(), 0);
    QCOMPARE(watchdog.processCheckFailCount(), 0);
    QVERIFY(probedPids.isEmpty()); // the check ends with the restart

    // A program of another station does not count as ours.
    processes = FakeProcesses();
    // The table now holds a Vespera, but under another root. The check must start ours and leave
    // the foreign one unended.
    processes.add(QStringLiteral("Vespera"), QStringLiteral("/stations/other"));
    started.clear();
    watchdog.runCheck();
    QCOMPARE(started.size(), 1);
    QCOMPARE(processes.terminated, QList<quint32>());
}

// Its last threads still hold the single-instance guard: a program started before they end
// refuses to run.
void TestWatchdog::diedProgramEndsBeforeTheRestart()
{
    Watchdog::Platform p = platform();
    p.endWaitMs = 5000;
    // The -1 tells "no start was made" apart from 0, which means that the dead program had fully
    // ended by the time of the start.
    int readsLeftAtStart = -1;
    quint32 died = 0;
    const auto start = p.startDetached;
    // Wraps the fixture's start to note how many Exiting reads were left at that moment, then goes
    // on to the original, which adds the new program.
    p.startDetached = [&](const QString &program) {
        readsLeftAtStart = processes.exiting.value(died);
        return start(program);
    };
    Watchdog watchdog(log, p);
    died = processes.add(QStringLiteral("Vespera"));
    // This check has to see the program alive: once dead it is missing from the snapshot, so its
    // pid can only be known from an earlier check.
    watchdog.runCheck();
    processes.processes.remove(died);
    // The wait must read the state until it says Gone. Three reads bring the rest down to 0, far
    // within the 5000 ms allowed.
    processes.exiting.insert(died, 3);
    watchdog.runCheck();
    QCOMPARE(readsLeftAtStart, 0);
    QCOMPARE(logMessages(),
             QStringList({QStringLiteral("Vespera not running."), QStringLiteral("Restarting Vespera..."),
                          QStringLiteral("Vespera started successfully.")}));

    // One that does not end holds up the restart no longer than an ended program's wait.
    p.endWaitMs = 50;
    Watchdog impatient(log, p);
    // The only process left is the one the first restart started.
    died = processes.processes.firstKey();
    impatient.runCheck();
    processes.processes.remove(died);
    // Far more reads than a wait of 50 ms should use up, so only the time limit can end this wait.
    processes.exiting.insert(died, 1000000);
    QElapsedTimer timer;
    timer.start();
    impatient.runCheck();
    // Some reads are still left, so the start came while the old program was ending; the limit of
    // 5000 ms leaves a slow machine ample room above the 50.
    QVERIFY(readsLeftAtStart > 0);
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(started.size(), 2);
}

void TestWatchdog::bothTestsCountInOneCheck()
{
    const quint32 pid = processes.add(QStringLiteral("Vespera"));
    processes.processes[pid].status = ProcessStatus::Zombie;
    Watchdog watchdog(log, platform());
    windowAnswers = {WindowResponse::Hung};
    watchdog.runCheck();
    // The same text twice, each with 1: the two tests keep separate counts that are not added up,
    // so one check with both failures does not count as two towards six.
    QCOMPARE(logMessages(), QStringList({QStringLiteral("Vespera not responsive - Restart Counter 1"),
                                         QStringLiteral("Vespera not responsive - Restart Counter 1")}));
    QCOMPARE(watchdog.processCheckFailCount(), 1);
    QCOMPARE(watchdog.hungWindowCount(), 1);
    QCOMPARE(probedPids, QList<quint32>{pid});
}

void TestWatchdog::windowTestAfterRestartAsksTheNewProgram()
{
    const quint32 zombie = processes.add(QStringLiteral("Vespera"));
    processes.processes[zombie].status = ProcessStatus::Zombie;
    Watchdog watchdog(log, platform());
    for (int i = 0; i < 6; ++i) {
        // The first five checks raise only the zombie count. In the sixth the process test
        // restarts the program, and the window test of that same check then gets Hung.
        windowAnswers = {i < 5 ? WindowResponse::NotFound : WindowResponse::Hung};
        watchdog.runCheck();
    }
    QCOMPARE(processes.terminated, QList<quint32>{zombie});
    QCOMPARE(started.size(), 1);
    QCOMPARE(probedPids.size(), 6);
    QCOMPARE(probedPids.first(), zombie);
    // Pid 101 has replaced 100 by then. Asking the old pid would charge the new program's count to
    // a process that is gone.
    QCOMPARE(probedPids.last(), processes.processes.lastKey());
    QVERIFY(probedPids.last() != zombie);
    // The restart clears both counts before the window test runs, so the 1 belongs to the new
    // program.
    QCOMPARE(watchdog.hungWindowCount(), 1);
    QCOMPARE(watchdog.processCheckFailCount(), 0);
}

void TestWatchdog::restartEndsEveryInstanceOfThisStation()
{
    const quint32 recorderA = processes.add(QStringLiteral("rec_usgh"));
    const quint32 foreignRecorder =
        processes.add(QStringLiteral("rec_usgh"), QStringLiteral("/stations/other"));
    // Upper case and the .EXE ending must not matter for the match; the log names it rec_usgh.exe
    // all the same.
    const quint32 recorderB = processes.add(QStringLiteral("REC_USGH.EXE"));
    const quint32 mainA = processes.add(QStringLiteral("Vespera"));
    const quint32 foreignMain = processes.add(QStringLiteral("Vespera"), QStringLiteral("/stations/other"));
    // A process whose root cannot be read is not taken for ours, so the restart leaves it running.
    const quint32 unreadable = processes.add(QStringLiteral("Vespera"), QString());
    const quint32 mainB = processes.add(QStringLiteral("Vespera"));
    const quint32 protectedMain = processes.add(QStringLiteral("Vespera"));
    // A refused end writes no "terminated" line and does not hold up the other ends or the start.
    processes.refused = {protectedMain};

    Watchdog watchdog(log, platform());
    watchdog.restartMainProgram();
    // The recorders are asked to close; the main program is ended at once.
    QCOMPARE(processes.closeRequested, QList<quint32>({recorderA, recorderB}));
    QCOMPARE(processes.terminated, QList<quint32>({mainA, mainB}));
    QVERIFY(processes.processes.contains(foreignRecorder));
    QVERIFY(processes.processes.contains(foreignMain));
    QVERIFY(processes.processes.contains(unreadable));
    QCOMPARE(
        logMessages(),
        QStringList({QStringLiteral("Restarting Vespera..."), QStringLiteral("rec_usgh.exe terminated."),
                     QStringLiteral("rec_usgh.exe terminated."), QStringLiteral("Vespera.exe terminated."),
                     QStringLiteral("Vespera.exe terminated."),
                     QStringLiteral("Vespera started successfully.")}));
}

// A recorder that ignores the close request is ended hard once the bound is over, and only then.
void TestWatchdog::recorderIsAskedToCloseBeforeItIsEndedHard()
{
    const quint32 closes = processes.add(QStringLiteral("rec_usgh"));
    const quint32 hangs = processes.add(QStringLiteral("rec_usgh"));
    processes.ignoresClose = {hangs};
    const quint32 main = processes.add(QStringLiteral("Vespera"));
    Watchdog::Platform p = platform();
    // The bound in milliseconds comes back in the log line as seconds: 1000 becomes "within 1 s".
    p.recorderCloseMs = 1000;
    Watchdog watchdog(log, p);
    QElapsedTimer took;
    took.start();
    watchdog.restartMainProgram();
    // The full bound must pass, because one recorder stays; ending it earlier could cut off a
    // recording it is still closing.
    QVERIFY(took.elapsed() >= p.recorderCloseMs);
    QCOMPARE(processes.closeRequested, QList<quint32>({closes, hangs}));
    // The recorder that closed by itself is absent here, and the stubborn one is ended before the
    // main program.
    QCOMPARE(processes.terminated, QList<quint32>({hangs, main}));
    QCOMPARE(logMessages(),
             QStringList({QStringLiteral("Restarting Vespera..."), QStringLiteral("rec_usgh.exe terminated."),
                          QStringLiteral("rec_usgh.exe did not close within 1 s - ended hard"),
                          QStringLiteral("rec_usgh.exe terminated."), QStringLiteral("Vespera.exe terminated."),
                          QStringLiteral("Vespera started successfully.")}));
}

void TestWatchdog::restartOutcomes_data()
{
    QTest::addColumn<QString>("location"); // "" none; "dir" the installed folder; "dir\\" with a backslash
    QTest::addColumn<bool>("startSucceeds");
    QTest::addColumn<QString>("lastLine");

    QTest::newRow("no install entry") << "" << true << "Vespera install path not found.";
    QTest::newRow("started") << "dir" << true << "Vespera started successfully.";
    // The trailing backslash must be dropped before the program name is joined on; the expected
    // path is the same as for plain "dir".
    QTest::newRow("location ending in a backslash") << "dir\\" << true << "Vespera started successfully.";
    QTest::newRow("start fails") << "dir" << false << "Failed to start Vespera.";
    // The folder exists but holds no program, so no start is tried. The %1 is filled in by the
    // test, as the folder's path is known only at run time.
    QTest::newRow("no program there") << "empty" << true << "Vespera.exe not found at: %1/Vespera.exe";
}

void TestWatchdog::restartOutcomes()
{
    QFETCH(QString, location);
    QFETCH(bool, startSucceeds);
    QFETCH(QString, lastLine);
    const QString installed = installLocation;
    if (location == QLatin1String("empty")) {
        installLocation = dir.filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(installLocation));
    } else if (location.isEmpty()) {
        installLocation.clear();
    } else {
        // Cuts off "dir" and keeps the rest: nothing for "dir", a single backslash for "dir\\".
        installLocation = installed + location.mid(3);
    }
    // The fetched local hides the member of the same name, which is the one the start lambda
    // reads.
    this->startSucceeds = startSucceeds;
    processes.add(QStringLiteral("Vespera"));

    Watchdog watchdog(log, platform());
    watchdog.restartMainProgram();
    const QStringList messages = logMessages();
    QCOMPARE(messages.value(0), QStringLiteral("Restarting Vespera..."));
    QCOMPARE(messages.value(1), QStringLiteral("Vespera.exe terminated."));
    QCOMPARE(messages.last(),
             lastLine.contains(QLatin1String("%1")) ? lastLine.arg(installLocation) : lastLine);
    // Exactly one line follows "Restarting" and "terminated", so each outcome is told once and
    // nothing is logged after it.
    QCOMPARE(messages.size(), 3);
    // Both programs are ended before the install entry is looked up, whatever it says.
    QCOMPARE(processes.terminated.size(), 1);
    // With no install entry or no program in the folder the start is never attempted; a start that
    // fails still counts as one.
    QCOMPARE(started.size(), location.isEmpty() || location == QLatin1String("empty") ? 0 : 1);
    if (!started.isEmpty())
        QCOMPARE(started.first(), installed + QStringLiteral("/Vespera"));
}

void TestWatchdog::logLines()
{
    log.write(QStringLiteral("Watchdog started."));
    log.write(QStringLiteral("Vespera not running."));
    log.close();
    QVERIFY(log.open(logPath)); // appended to, never truncated
    log.write(QStringLiteral("Watchdog exiting."));
    // The log is still open while the file is read, so its last line must have reached the file
    // without a close.
    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Three lines, each ended by a line break, split into four parts with an empty last one; a
    // missing final break would give three.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.last(), QByteArray());
    // Date and time to the second, one tab, then the message, which is captured.
    const QRegularExpression format(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t(.*)$"));
    QStringList messages;
    for (int i = 0; i < 3; ++i) {
        const auto match = format.match(QString::fromUtf8(lines.at(i)));
        QVERIFY2(match.hasMatch(), lines.at(i).constData());
        messages.append(match.captured(1));
    }
    QCOMPARE(messages,
             QStringList({QStringLiteral("Watchdog started."), QStringLiteral("Vespera not running."),
                          QStringLiteral("Watchdog exiting.")}));

    // A folder that cannot be made leaves the log closed.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    // A plain file where a folder is needed makes creating "blocker/sub" fail, whatever rights the
    // user has.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WatchdogLog other;
    QVERIFY(!other.open(dir.filePath(QStringLiteral("blocker/sub/VesperaWatchdog.log"))));
    QVERIFY(!other.isOpen());
    other.write(QStringLiteral("nowhere")); // only the debug output
}

// A heartbeat whose socket folder is taken leaves hang detection off: the log says so once,
// with the reason, and again only after the window was reached in between.
void TestWatchdog::unreachableHeartbeatIsToldOnce()
{
    processes.add(QStringLiteral("Vespera"));
    Watchdog::Platform p = platform();
    QString problem = QStringLiteral("/tmp/vespera-0-abc is a link, not a folder of this user's own");
    // Captured by reference, so clearing the text later reaches the Watchdog although it was built
    // with a copy of the platform.
    p.heartbeatProblem = [&problem] { return problem; };
    Watchdog watchdog(log, p);
    // Used one per check: three misses give one line, the answer in the fourth check arms the
    // message again, and the miss in the fifth writes it a second time.
    windowAnswers = {WindowResponse::NotFound, WindowResponse::NotFound, WindowResponse::NotFound,
                     WindowResponse::Responding, WindowResponse::NotFound};
    for (int i = 0; i < 3; ++i)
        watchdog.runCheck();
    const QString told = QStringLiteral("Hang detection is off: ") + problem;
    QCOMPARE(logMessages(), QStringList{told});
    watchdog.runCheck();
    watchdog.runCheck();
    // The outer parentheses keep the macro from taking the comma inside the braces as a separator
    // between its arguments.
    QCOMPARE(logMessages(), (QStringList{told, told}));
    // Nothing in the way: a window not found is no news for the log.
    problem.clear();
    windowAnswers = {WindowResponse::NotFound};
    watchdog.runCheck();
    QCOMPARE(logMessages().size(), 2);
}

// No GUI application is needed, since the window is only a lambda here.
QTEST_GUILESS_MAIN(TestWatchdog)
#include "test_watchdog.moc"
