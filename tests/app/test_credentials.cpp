#include "app/settings/credentialkeys.h"
#include "app/settings/credentialstore.h"
#include "app/settings/passwordmigration.h"
#include "app/settings/settingsmigration.h"
#include "app/settings/settingsstore.h"
#include "tests/app/keyringtools.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <qt5keychain/keychain.h>

#include <csignal>
#include <cstdio>
#include <memory>

// Runs in a private D-Bus session with an unlocked gnome-keyring (see tests/services/with-keyring).

namespace {

PasswordReadResult readNow(CredentialStore &store, const QString &key)
{
    PasswordReadResult out;
    QEventLoop loop;
    store.readPassword(key, [&](const PasswordReadResult &r) {
        out = r;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return out;
}

bool writeNow(CredentialStore &store, const QString &key, const QString &password)
{
    bool ok = false;
    QEventLoop loop;
    store.writePassword(key, password, [&](bool result, const QString &) {
        ok = result;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return ok;
}

bool deleteNow(const QString &key)
{
    QKeychain::DeletePasswordJob job(credentialkeys::service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
}

// Moves the pending passwords and waits until every write has answered.
QMap<QString, bool> moveNow(CredentialStore &store, const QString &oldFile, const QVector<PendingPassword> &pending)
{
    QMap<QString, bool> moved;
    QEventLoop loop;
    movePasswordsToCredentialStore(store, oldFile, pending, [&](const QString &key, bool ok) {
        moved.insert(key, ok);
        if (moved.size() == pending.size())
            loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!pending.isEmpty())
        loop.exec();
    return moved;
}

QString defaultCollection()
{
    QDBusInterface service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                           QStringLiteral("org.freedesktop.Secret.Service"), QDBusConnection::sessionBus());
    const QDBusReply<QDBusObjectPath> alias = service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    return alias.isValid() ? alias.value().path() : QString();
}

bool lockKeyring()
{
    const QString collection = defaultCollection();
    if (collection.isEmpty() || collection == QLatin1String("/"))
        return false;
    QDBusInterface service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                           QStringLiteral("org.freedesktop.Secret.Service"), QDBusConnection::sessionBus());
    const QDBusMessage reply = service.call(QStringLiteral("Lock"),
                                            QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)}));
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The keyring of with-keyring is unlocked with "vespera"; a replacing daemon unlocks it again.
bool unlockKeyring()
{
    return QProcess::execute(QStringLiteral("sh"),
                             {QStringLiteral("-c"), QStringLiteral("printf %s vespera | gnome-keyring-daemon --replace "
                                                                   "--unlock --components=secrets >/dev/null 2>&1")})
        == 0;
}

// Child mode: the start-up handling of the hotspot password with no secret service reachable.
int probeWithoutService(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    CredentialStore store(credentialkeys::service);
    int failedReports = 0;
    QObject::connect(&store, &CredentialStore::writeFailed, [&](const QString &key, const QString &error) {
        ++failedReports;
        std::printf("writeFailed %s %s\n", qPrintable(key), error.isEmpty() ? "no-text" : "with-text");
    });
    const PasswordReadResult r = readNow(store, credentialkeys::hotspotPassword);
    const PasswordForTab p = passwordForTab(r, QStringLiteral("12345678"), true);
    std::printf("read status=%d shown=%s store=%d report=%d\n", int(r.status), qPrintable(p.text), int(p.storeFallback),
                int(p.reportFailure));
    const bool written = writeNow(store, credentialkeys::smtpPassword, QStringLiteral("x"));
    std::printf("write ok=%d reports=%d\n", int(written), failedReports);
    std::fflush(stdout);
    return 0;
}

// Child mode, in a keyring of its own: locks it, then migrates the old file of the folder given with
// the settings store of this process and prints which passwords moved.
int probeLockedMigration(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!lockKeyring()) {
        std::printf("cannot lock\n");
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString oldFile = folder + QLatin1Char('/') + settingsmigration::oldFileName;
    CredentialStore credentials(credentialkeys::service);
    QVector<PendingPassword> pending;
    {
        SettingsStore store;
        const auto result = settingsmigration::migrateOldFile(store, folder, QStringLiteral("11223344"));
        pending = settingsmigration::pendingPasswords(store, oldFile, result.passwords, QStringLiteral("11223344"));
    }
    const auto moved = moveNow(credentials, oldFile, pending);
    for (auto it = moved.cbegin(); it != moved.cend(); ++it)
        std::printf("moved %s %d\n", qPrintable(it.key()), int(it.value()));
    std::fflush(stdout);
    return 0;
}

// Processes of this session bus that show a prompt of the keyring.
int promptersOnThisBus()
{
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    int found = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/") + entry + QStringLiteral("/comm"));
        QFile environ(QStringLiteral("/proc/") + entry + QStringLiteral("/environ"));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().contains("prompter") ||
            !environ.open(QIODevice::ReadOnly))
            continue;
        if (environ.readAll().split('\0').contains("DBUS_STARTER_ADDRESS=" + bus))
            ++found;
    }
    return found;
}

// Child mode, in a keyring of its own on a display: writes a password, locks the keyring, then reads
// the four passwords together as a start does and writes one; prints how each ended, the round's
// one report, and whether a prompt appeared (a prompter process, a window on the display).
int probeLockedReads(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    CredentialStore store(credentialkeys::service);
    // Far beyond an answer of the store: a read that waits for a prompt ends only here.
    store.setReadBoundMs(20000);
    if (!writeNow(store, credentialkeys::roostPassword, QStringLiteral("stored")) || !lockKeyring()) {
        std::printf("cannot prepare\n");
        return 1;
    }
    QVector<QVector<PasswordReadResult>> rounds;
    QEventLoop roundLoop;
    QObject::connect(&store, &CredentialStore::readRoundFinished,
                     [&](const QVector<PasswordReadResult> &round) {
                         rounds << round;
                         roundLoop.quit();
                     });
    const QStringList keys = {credentialkeys::smtpPassword, credentialkeys::hotspotPassword,
                              credentialkeys::roostPassword, credentialkeys::mqttPassword};
    for (const QString &key : keys) {
        store.readPassword(key, [](const PasswordReadResult &r) {
            std::printf("read %s %d %s\n", qPrintable(r.key), int(r.status), qPrintable(r.error));
        });
    }
    QTimer::singleShot(60000, &roundLoop, &QEventLoop::quit);
    roundLoop.exec();
    if (rounds.isEmpty())
        return 1;
    std::printf("told: %s\n", qPrintable(describeReadFailures(rounds.first())));
    bool written = true;
    QString error;
    QEventLoop loop;
    store.writePassword(credentialkeys::mqttPassword, QStringLiteral("new"),
                        [&](bool ok, const QString &text) {
                            written = ok;
                            error = text;
                            loop.quit();
                        });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("write %d %s\n", int(written), qPrintable(error));
    QTest::qWait(500);
    std::printf("rounds %d\n", int(rounds.size()));
    std::printf("prompters %d\n", promptersOnThisBus());
    QProcess windows;
    windows.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    windows.waitForFinished(10000);
    std::printf("windows: %s\n", windows.readAllStandardOutput().simplified().constData());
    std::fflush(stdout);
    return 0;
}

const QString secretsName = QStringLiteral("org.freedesktop.secrets");

// Starts a keyring daemon on this process's bus, unlocked with "vespera" (its login keyring is
// made, or an earlier one of this HOME opened).
bool startKeyring()
{
    return QProcess::execute(
               QStringLiteral("sh"),
               {QStringLiteral("-c"), QStringLiteral("printf %s vespera | gnome-keyring-daemon "
                                                     "--unlock --components=secrets >/dev/null")}) == 0 &&
           QTest::qWaitFor(
               [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(secretsName); },
               30000);
}

// Ends the keyring daemon of this process's bus; its keyrings stay in HOME.
bool stopKeyring()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const uint daemon = bus->servicePid(secretsName);
    return daemon > 0 && ::kill(pid_t(daemon), SIGTERM) == 0 &&
           QTest::qWaitFor([bus] { return !bus->isServiceRegistered(secretsName); }, 30000);
}

// Child mode: stores a password and prints whether the store took it.
int probeStore(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    CredentialStore store(credentialkeys::service);
    std::printf("stored %d\n", int(writeNow(store, QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]))));
    std::fflush(stdout);
    return 0;
}

// Child mode, on a session bus with no service files (nothing starts a keyring when asked for
// one): reads an entry while no keyring is on the bus, then starts one and prints how the read
// ended and what came of it later. argv[2]: "missing", a new keyring; "stored", one that a daemon
// of an earlier run left holding the entry; "opened-later", that keyring, coming locked and opened
// a few seconds later, as a login's unlock may follow its daemon's start.
int probeKeyringComesLater(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString key = QStringLiteral("late/entry");
    const bool openedLater = qstrcmp(argv[2], "opened-later") == 0;
    if (qstrcmp(argv[2], "stored") == 0 || openedLater) {
        QProcess writer;
        if (!startKeyring())
            return 1;
        // Another process: a daemon that ends takes its clients' sessions with it.
        writer.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--probe-store"), key, QStringLiteral("there-when-it-came")});
        if (!writer.waitForFinished(30000) || writer.readAllStandardOutput() != "stored 1\n" ||
            !stopKeyring())
            return 1;
    }
    if (QDBusConnection::sessionBus().interface()->isServiceRegistered(secretsName))
        return 1;

    CredentialStore store(credentialkeys::service);
    // Far beyond the test's wait: only the keyring's coming has the read asked again in time. A
    // keyring still locked then is asked again after the read's pauses, short ones here.
    store.setFirstRetryPauseMs(openedLater ? 2000 : 600000);
    QVector<PasswordReadResult> answered, late;
    QObject::connect(&store, &CredentialStore::readAnsweredLate,
                     [&late](const PasswordReadResult &r) { late << r; });
    QElapsedTimer clock;
    clock.start();
    store.readPassword(key, [&answered](const PasswordReadResult &r) { answered << r; });
    if (!QTest::qWaitFor([&answered] { return !answered.isEmpty(); }, 30000))
        return 1;
    std::printf("read %d before the bound %d\n", int(answered.constFirst().status),
                int(clock.elapsed() < store.readBoundMs()));
    std::fflush(stdout);

    if (openedLater) {
        if (QProcess::execute(QStringLiteral("gnome-keyring-daemon"),
                              {QStringLiteral("--start"), QStringLiteral("--components=secrets")}) != 0 ||
            !QTest::qWaitFor(
                [] { return CredentialStore::keyringState() == CredentialStore::KeyringState::Locked; },
                30000))
            return 1;
        // Found locked by the read asked when the keyring came, then opened.
        QTest::qWait(CredentialStore::keyringSettleMs + 2000);
        if (!keyringtools::unlockWithPassword("vespera"))
            return 1;
    } else if (!startKeyring()) {
        return 1;
    }
    if (!QTest::qWaitFor([&late] { return !late.isEmpty(); }, 60000))
        std::printf("no late answer\n");
    for (const PasswordReadResult &r : late)
        std::printf("late %s %d %s\n", qPrintable(r.key), int(r.status), qPrintable(r.password));
    // Once more through the store, so that anything still to come for the read would have come.
    std::printf("other %d\n", int(readNow(store, QStringLiteral("never/written")).status));
    std::printf("answers %d late %d\n", int(answered.size()), int(late.size()));
    std::fflush(stdout);
    return 0;
}

// Child mode, on a session bus with no service files: a keyring daemon killed and started again
// under a running program, then a write and a read of one entry. argv[2]: "same store", the store
// that used the first daemon goes on (it sees the service's owner change); "new store", one made
// after the restart, which only learns from the daemon's answer that the old session is gone.
int probeKeyringRestarts(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString key = QStringLiteral("restart/entry");
    const bool newStore = qstrcmp(argv[2], "new store") == 0;
    if (!startKeyring())
        return 1;
    auto store = std::make_unique<CredentialStore>(credentialkeys::service);
    const auto writeAndRead = [&store, &key](const char *when, const QString &password) {
        const bool written = writeNow(*store, key, password);
        const PasswordReadResult r = readNow(*store, key);
        std::printf("%s: written %d read %d %s\n", when, int(written), int(r.status), qPrintable(r.password));
        std::fflush(stdout);
    };
    writeAndRead("before", QStringLiteral("first-daemon"));
    if (newStore)
        store.reset();
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const uint daemon = bus->servicePid(secretsName);
    if (daemon == 0 || ::kill(pid_t(daemon), SIGKILL) != 0 ||
        !QTest::qWaitFor([bus] { return !bus->isServiceRegistered(secretsName); }, 30000) || !startKeyring())
        return 1;
    if (newStore)
        store = std::make_unique<CredentialStore>(credentialkeys::service);
    writeAndRead("after", QStringLiteral("second-daemon"));
    return 0;
}

// Child mode: whether an entry holds the expected text; prints no password.
int probeCompare(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    CredentialStore store(credentialkeys::service);
    const PasswordReadResult r = readNow(store, QString::fromUtf8(argv[2]));
    const bool same = r.status == PasswordReadStatus::Found && r.password == QString::fromUtf8(argv[3]);
    std::printf("%s\n", same ? "same" : "differs");
    return 0;
}

// A runtime folder of the child's own: a keyring daemon finds its kin through it.
bool privateRuntimeFolder(const QTemporaryDir &child, QProcessEnvironment &env)
{
    const QString folder = child.filePath(QStringLiteral("runtime"));
    if (!QDir().mkdir(folder) ||
        !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    return true;
}

// Runs a child mode of this program on a session bus of its own that starts nothing on demand
// (without a keyring running, none is there), with a keyring folder of its own that finds no kin
// through the runtime folder; its output, once it has ended well.
QString runOnOwnBus(const QString &mode, const QString &argument)
{
    QTemporaryDir child;
    const QString config = child.filePath(QStringLiteral("bus.conf"));
    {
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) {
            QTest::qFail("cannot write the bus configuration", __FILE__, __LINE__);
            return QString();
        }
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The keyrings are kept in the data folder.
    const QString home = child.filePath(QStringLiteral("home"));
    if (!QDir().mkdir(home) || !privateRuntimeFolder(child, env)) {
        QTest::qFail("cannot prepare the child's folders", __FILE__, __LINE__);
        return QString();
    }
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home);
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--config-file=") + config, QStringLiteral("--"),
                 QCoreApplication::applicationFilePath(), mode, argument});
    const bool ended = probe.waitForFinished(150000);
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    if (!ended || probe.exitCode() != 0) {
        QTest::qFail(qPrintable(out + QString::fromUtf8(probe.readAllStandardError())), __FILE__, __LINE__);
        return QString();
    }
    return out;
}

} // namespace

class TestCredentials : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void roundTrip_data();
    void roundTrip();
    void missingEntry();
    void removedEntryIsMissing();
    void answeredReadsAreNotToldAsUnanswered();
    void lateAnswersComeOnTheirOwn();
    void readFailedAfterItsBoundIsAskedAgain_data();
    void readFailedAfterItsBoundIsAskedAgain();
    void keyringThatComesLaterIsAsked_data();
    void keyringThatComesLaterIsAsked();
    void keyringStartedAgainIsUsed_data();
    void keyringStartedAgainIsUsed();
    void notReadLineSaysHowLongDefaultsLast_data();
    void notReadLineSaysHowLongDefaultsLast();
    void readOutcomes_data();
    void readOutcomes();
    void migrationMovesOldFilePasswords();
    void migrationCarriesTextExactly_data();
    void migrationCarriesTextExactly();
    void migrationIntoLockedKeyringKeepsEveryLine();
    void leftOverCopyNeverReplacesStoredPassword();
    void secondMigrationKeepsStoredPasswords();
    void storePasswordMovedOtherEntryLeftAlone();
    void missingServiceReportsAndWritesNothing();
    void lockedKeyringKeepsStoredPassword();
    void lockedKeyringIsNeverAskedToUnlock();

private:
    QTemporaryDir m_dir;
};

void TestCredentials::init()
{
    SettingsStore store;
    store.settings().clear();
    store.sync();
}

void TestCredentials::roundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("password");
    QTest::newRow("hotspot") << credentialkeys::hotspotPassword << "40ab-Kx9";
    QTest::newRow("mail, non-ASCII") << credentialkeys::smtpPassword << QStringLiteral("pä55wörd €");
    QTest::newRow("portal") << credentialkeys::roostPassword << "87654321";
    QTest::newRow("mqtt, long") << credentialkeys::mqttPassword << QString(300, QLatin1Char('m'));
    QTest::newRow("portal database") << credentialkeys::roostPrimaryDbPassword << "db pass with spaces";
}

void TestCredentials::roundTrip()
{
    QFETCH(QString, key);
    QFETCH(QString, password);
    CredentialStore store(credentialkeys::service);
    QSignalSpy failed(&store, &CredentialStore::writeFailed);
    // Quick edits: the second write is started while the first still runs and must win.
    store.writePassword(key, QStringLiteral("first"));
    QVERIFY(writeNow(store, key, password));
    const PasswordReadResult r = readNow(store, key);
    QCOMPARE(int(r.status), int(PasswordReadStatus::Found));
    QCOMPARE(r.password, password);
    QCOMPARE(r.key, key);
    QCOMPARE(failed.count(), 0);

    // Another service does not see the entry.
    CredentialStore other(QStringLiteral("VesperaOther"));
    QCOMPARE(int(readNow(other, key).status), int(PasswordReadStatus::Missing));
}

void TestCredentials::missingEntry()
{
    CredentialStore store(credentialkeys::service);
    QCOMPARE(int(CredentialStore::keyringState()), int(CredentialStore::KeyringState::Open));
    const PasswordReadResult r = readNow(store, QStringLiteral("never/written"));
    QCOMPARE(int(r.status), int(PasswordReadStatus::Missing));
    QVERIFY(r.password.isEmpty());
}

// A removed entry reads as missing; removing one that is not there is no failure.
void TestCredentials::removedEntryIsMissing()
{
    CredentialStore store(credentialkeys::service);
    QVERIFY(writeNow(store, credentialkeys::hotspotPassword, QStringLiteral("to-go")));
    const auto removeNow = [&store] {
        int result = -1;
        QEventLoop loop;
        store.removePassword(credentialkeys::hotspotPassword, [&](bool ok, const QString &) {
            result = ok ? 1 : 0;
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        return result;
    };
    QCOMPARE(removeNow(), 1);
    QCOMPARE(int(readNow(store, credentialkeys::hotspotPassword).status), int(PasswordReadStatus::Missing));
    QCOMPARE(removeNow(), 1);
}

namespace {
QStringList warnings;
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        warnings << text;
}
} // namespace

void TestCredentials::answeredReadsAreNotToldAsUnanswered()
{
    CredentialStore store(credentialkeys::service);
    QVERIFY(writeNow(store, QStringLiteral("mail/smtpPassword"), QStringLiteral("kept")));
    store.setReadBoundMs(500);
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    const PasswordReadResult found = readNow(store, QStringLiteral("mail/smtpPassword"));
    const PasswordReadResult missing = readNow(store, QStringLiteral("never/written"));
    // Past the bound of both reads.
    QTest::qWait(800);
    qInstallMessageHandler(previous);
    QCOMPARE(int(found.status), int(PasswordReadStatus::Found));
    QCOMPARE(int(missing.status), int(PasswordReadStatus::Missing));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('|'))));
}

// A keyring slower than the reads' bound, as on a loaded machine: each read ends unanswered at the
// bound, once; the store's answer after all comes on its own, the stored password and a missing
// entry alike.
void TestCredentials::lateAnswersComeOnTheirOwn()
{
    CredentialStore store(credentialkeys::service);
    QVERIFY(writeNow(store, credentialkeys::roostPassword, QStringLiteral("there-after-all")));
    const uint daemon = QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
    QVERIFY(daemon > 0);
    store.setReadBoundMs(500);
    QSignalSpy late(&store, &CredentialStore::readAnsweredLate);
    QVector<PasswordReadResult> answered;
    QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
    auto resume = qScopeGuard([daemon] { ::kill(pid_t(daemon), SIGCONT); });
    for (const QString &key : {credentialkeys::roostPassword, QStringLiteral("never/written")})
        store.readPassword(key, [&answered](const PasswordReadResult &r) { answered << r; });
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 10000);
    for (const PasswordReadResult &r : answered)
        QCOMPARE(int(r.status), int(PasswordReadStatus::Failed));

    resume.dismiss();
    QCOMPARE(::kill(pid_t(daemon), SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(late.size(), 2, 30000);
    QMap<QString, PasswordReadResult> byKey;
    for (const QList<QVariant> &args : late) {
        const auto r = args.at(0).value<PasswordReadResult>();
        byKey.insert(r.key, r);
    }
    QCOMPARE(int(byKey.value(credentialkeys::roostPassword).status), int(PasswordReadStatus::Found));
    QCOMPARE(byKey.value(credentialkeys::roostPassword).password, QStringLiteral("there-after-all"));
    QCOMPARE(int(byKey.value(QStringLiteral("never/written")).status), int(PasswordReadStatus::Missing));
    // The reads' own answers stay the ones given at the bound.
    QCOMPARE(answered.size(), 2);
}

void TestCredentials::readFailedAfterItsBoundIsAskedAgain_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("stored: delivered") << true;
    QTest::newRow("missing: told, then asked no more") << false;
}

// A keyring that stalls past the call's own time-out (the bus's, 25 s): the read does not answer
// late, it fails after its bound. It is asked again, and what the store then says comes as a late
// answer, once; a read that has ended so is not asked again.
void TestCredentials::readFailedAfterItsBoundIsAskedAgain()
{
    QFETCH(bool, stored);
    const QString key = QStringLiteral("retry/entry");
    CredentialStore store(credentialkeys::service);
    QVERIFY(deleteNow(key));
    if (stored)
        QVERIFY(writeNow(store, key, QStringLiteral("there-after-retry")));
    const uint daemon = QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
    QVERIFY(daemon > 0);
    store.setReadBoundMs(500);
    QSignalSpy late(&store, &CredentialStore::readAnsweredLate);
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    const auto handler = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
    auto resume = qScopeGuard([daemon] { ::kill(pid_t(daemon), SIGCONT); });
    QVector<PasswordReadResult> answered;
    store.readPassword(key, [&answered](const PasswordReadResult &r) { answered << r; });
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 10000);
    QCOMPARE(int(answered.constFirst().status), int(PasswordReadStatus::Failed));
    // The call itself gives up on the stopped store.
    QVERIFY2(QTest::qWaitFor([] { return !warnings.filter(QStringLiteral("failed after its bound")).isEmpty(); },
                             60000),
             "the stalled read was not asked again");
    QVERIFY(late.isEmpty());

    resume.dismiss();
    QCOMPARE(::kill(pid_t(daemon), SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(late.size(), 1, 60000);
    const auto r = late.constFirst().at(0).value<PasswordReadResult>();
    QCOMPARE(r.key, key);
    QCOMPARE(int(r.status), int(stored ? PasswordReadStatus::Found : PasswordReadStatus::Missing));
    QCOMPARE(r.password, stored ? QStringLiteral("there-after-retry") : QString());

    // Ended: a password stored now, which a read still asked again would find, comes no more. The
    // write's answer would bring such a read's turn, and the read after it waits for that one.
    QVERIFY(writeNow(store, key, QStringLiteral("written-since")));
    QCOMPARE(int(readNow(store, QStringLiteral("never/written")).status), int(PasswordReadStatus::Missing));
    QCOMPARE(late.size(), 1);
    QCOMPARE(answered.size(), 1);
    QCOMPARE(warnings.filter(QStringLiteral("failed after its bound")).size(), 1);
}

void TestCredentials::keyringThatComesLaterIsAsked_data()
{
    QTest::addColumn<QString>("keyring");
    QTest::addColumn<int>("status");
    QTest::newRow("stored: found") << "stored" << int(PasswordReadStatus::Found);
    QTest::newRow("missing") << "missing" << int(PasswordReadStatus::Missing);
    QTest::newRow("locked as it comes, then opened: found")
        << "opened-later" << int(PasswordReadStatus::Found);
}

// A station whose keyring comes onto the bus after the program has started: the read fails at
// once, and is asked again as soon as the keyring has come (not only at its next pause), what it
// then says coming as a late answer, once.
void TestCredentials::keyringThatComesLaterIsAsked()
{
    QFETCH(QString, keyring);
    QFETCH(int, status);
    const QString out = runOnOwnBus(QStringLiteral("--probe-keyring-comes-later"), keyring);
    if (QTest::currentTestFailed())
        return;
    const QString expected =
        QStringLiteral("read %1 before the bound 1\n").arg(int(PasswordReadStatus::Failed)) +
        QStringLiteral("late late/entry %1 %2\n")
            .arg(status)
            .arg(status == int(PasswordReadStatus::Found) ? QStringLiteral("there-when-it-came")
                                                          : QString()) +
        QStringLiteral("other %1\nanswers 1 late 1\n").arg(int(PasswordReadStatus::Missing));
    QCOMPARE(out, expected);
}

void TestCredentials::keyringStartedAgainIsUsed_data()
{
    QTest::addColumn<QString>("store");
    QTest::newRow("same store") << "same store";
    QTest::newRow("store made after the restart") << "new store";
}

// A keyring daemon that ends (killed) and is started again while the program runs: the store
// connects to it anew, and the next write and read succeed.
void TestCredentials::keyringStartedAgainIsUsed()
{
    QFETCH(QString, store);
    const QString out = runOnOwnBus(QStringLiteral("--probe-keyring-restarts"), store);
    if (QTest::currentTestFailed())
        return;
    const int found = int(PasswordReadStatus::Found);
    QCOMPARE(out, QStringLiteral("before: written 1 read %1 first-daemon\n"
                                 "after: written 1 read %1 second-daemon\n")
                      .arg(found));
}

void TestCredentials::notReadLineSaysHowLongDefaultsLast_data()
{
    QTest::addColumn<QVector<int>>("statuses");
    QTest::addColumn<QString>("defaults");
    const QString untilAnswered = QStringLiteral("Defaults are used until the credential store answers");
    QTest::newRow("not answered") << QVector<int>{int(PasswordReadStatus::Failed)} << untilAnswered;
    QTest::newRow("locked") << QVector<int>{int(PasswordReadStatus::Locked)}
                            << QStringLiteral("Defaults are used for this run");
    QTest::newRow("locked and not answered")
        << QVector<int>{int(PasswordReadStatus::Locked), int(PasswordReadStatus::Failed)} << untilAnswered;
}

// A read that failed is asked again and taken up when the store answers; only a locked keyring's
// entries stay on their defaults for the run. The line says which.
void TestCredentials::notReadLineSaysHowLongDefaultsLast()
{
    QFETCH(QVector<int>, statuses);
    QFETCH(QString, defaults);
    QVector<PasswordReadResult> results;
    for (int status : statuses) {
        PasswordReadResult r;
        r.key = QStringLiteral("entry/%1").arg(results.size());
        r.status = PasswordReadStatus(status);
        r.error = r.status == PasswordReadStatus::Locked ? QStringLiteral("the keyring is locked")
                                                         : QStringLiteral("no answer within 5 s");
        results << r;
    }
    const QString line = describeReadFailures(results);
    QVERIFY2(
        line.endsWith(QStringLiteral(". ") + defaults + QStringLiteral(" and nothing is stored over them.")),
        qPrintable(line));
}

void TestCredentials::readOutcomes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("storeWhenMissing");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("reported");
    const int found = int(PasswordReadStatus::Found), missing = int(PasswordReadStatus::Missing),
              failed = int(PasswordReadStatus::Failed);
    QTest::newRow("hotspot found") << found << true << "read" << false << false;
    QTest::newRow("hotspot missing: default stored") << missing << true << "fallback" << true << false;
    QTest::newRow("hotspot store fails: default shown only") << failed << true << "fallback" << false << true;
    QTest::newRow("hotspot missing, no default: nothing stored") << missing << true << "" << false << false;
    QTest::newRow("portal missing: shown, not stored") << missing << false << "fallback" << false << false;
    QTest::newRow("portal fails") << failed << false << "fallback" << false << true;
    const int locked = int(PasswordReadStatus::Locked);
    QTest::newRow("hotspot, store locked: default shown only") << locked << true << "fallback" << false << true;
}

void TestCredentials::readOutcomes()
{
    QFETCH(int, status);
    QFETCH(bool, storeWhenMissing);
    QFETCH(QString, shown);
    QFETCH(bool, stored);
    QFETCH(bool, reported);
    PasswordReadResult r;
    r.status = PasswordReadStatus(status);
    if (r.status == PasswordReadStatus::Found)
        r.password = QStringLiteral("read");
    const PasswordForTab p = passwordForTab(r, shown.isEmpty() ? QString() : QStringLiteral("fallback"), storeWhenMissing);
    QCOMPARE(p.text, shown);
    QCOMPARE(p.storeFallback, stored);
    QCOMPARE(p.reportFailure, reported);
}

void TestCredentials::migrationMovesOldFilePasswords()
{
    const QString oldFile = m_dir.filePath(settingsmigration::oldFileName);
    {
        QSettings old(oldFile, QSettings::IniFormat);
        old.setValue(QStringLiteral("VigilGeneration"), QStringLiteral("R"));
        old.setValue(QStringLiteral("hotspotSSID"), QStringLiteral("Field"));
        old.setValue(QStringLiteral("hotspotPassword"), QStringLiteral("hs-from-file"));
        old.setValue(QStringLiteral("smtpPassword"), QStringLiteral("mail-from-file"));
        // No portal password in the file: the installation's default goes into the store.
    }
    CredentialStore credentials(credentialkeys::service);
    // A first migration: no entry from an earlier test.
    for (const QString &key :
         {credentialkeys::hotspotPassword, credentialkeys::roostPassword, credentialkeys::smtpPassword})
        QVERIFY(deleteNow(key));
    QVector<PendingPassword> pending;
    {
        SettingsStore store;
        const auto result = settingsmigration::migrateOldFile(store, m_dir.path(), QStringLiteral("11223344"));
        QVERIFY(result.migrated);
        pending = settingsmigration::pendingPasswords(store, oldFile, result.passwords, QStringLiteral("11223344"));
    }
    QCOMPARE(pending.size(), 3);
    const auto moved = moveNow(credentials, oldFile, pending);
    QCOMPARE(moved.size(), 3);
    for (bool ok : moved)
        QVERIFY(ok);

    QCOMPARE(readNow(credentials, credentialkeys::hotspotPassword).password, QStringLiteral("hs-from-file"));
    QCOMPARE(readNow(credentials, credentialkeys::smtpPassword).password, QStringLiteral("mail-from-file"));
    QCOMPARE(readNow(credentials, credentialkeys::roostPassword).password, QStringLiteral("11223344"));

    // The old file keeps everything but its passwords; the settings store never saw one.
    QSettings old(oldFile, QSettings::IniFormat);
    QVERIFY(!old.contains(QStringLiteral("hotspotPassword")));
    QVERIFY(!old.contains(QStringLiteral("smtpPassword")));
    QCOMPARE(old.value(QStringLiteral("hotspotSSID")).toString(), QStringLiteral("Field"));
    SettingsStore store;
    QCOMPARE(store.value(settingkeys::wifiHotspotSsid), QStringLiteral("Field"));
    QFile storeFile(store.settings().fileName());
    QVERIFY(storeFile.open(QIODevice::ReadOnly));
    const QByteArray text = storeFile.readAll();
    QVERIFY(!text.contains("hs-from-file"));
    QVERIFY(!text.contains("mail-from-file"));
    QVERIFY(!text.contains("11223344"));

    // The next start finds nothing left to move.
    QVERIFY(settingsmigration::pendingPasswords(store, oldFile, {}, QStringLiteral("11223344")).isEmpty());
}

namespace {

// An old file as the INI writer of earlier versions made it: quoted and escaped.
QByteArray writtenByQt(const QVariantMap &values)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("written.ini"));
    {
        QSettings ini(path, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            ini.setValue(it.key(), it.value());
    }
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether a line of the text sets the key.
bool hasFlatLine(const QByteArray &text, const QString &key)
{
    for (const QByteArray &line : text.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0 && line.left(eq).trimmed() == key.toUtf8())
            return true;
    }
    return false;
}

const QString hotspot = QStringLiteral("wifiHotspot/password");
const QString portal = QStringLiteral("roost/password");
const QString mail = QStringLiteral("mail/smtpPassword");

} // namespace

// Old files as users left them: every text arrives as written, passwords in the credential store
// and other texts in the settings store, and a clear-text password line goes only once the store
// gives back the same text.
void TestCredentials::migrationCarriesTextExactly_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QVariantMap>("passwords");
    QTest::addColumn<QVariantMap>("settings");

    QTest::newRow("unquoted commas")
        << QByteArray("VigilGeneration=R\nroostPassword=r00st,secret\nsecNumbers=+49171111,+49172222\n"
                      "hotspotPassword=hs 1, 2 ,3\n")
        << QVariantMap{{portal, "r00st,secret"}, {hotspot, "hs 1, 2 ,3"}, {mail, ""}}
        << QVariantMap{{"smsRemote/secNumbers", "+49171111,+49172222"}};
    QTest::newRow("semicolons and backslashes")
        << QByteArray("VigilGeneration=R\r\nroostPassword=ab;cd\r\nsmtpPassword=C:\\pw\\x\r\nhotspotSSID=Nord;Ost\r\n")
        << QVariantMap{{portal, "ab;cd"}, {mail, "C:\\pw\\x"}, {hotspot, "11223344"}}
        << QVariantMap{{"wifiHotspot/ssid", "Nord;Ost"}};
    QTest::newRow("UTF-8 bytes")
        << QByteArray("\xEF\xBB\xBFVigilGeneration=R\nsmtpPassword=M\xC3\xA4il\xC3\x9F-1\nhotspotSSID=Gr\xC3\xBCn\n")
        << QVariantMap{{mail, QString::fromUtf8("M\xC3\xA4il\xC3\x9F-1")}, {portal, "11223344"}, {hotspot, "11223344"}}
        << QVariantMap{{"wifiHotspot/ssid", QString::fromUtf8("Gr\xC3\xBCn")}};
    QTest::newRow("UTF-8 without a mark")
        << QByteArray("VigilGeneration=R\nsmtpPassword=M\xC3\xA4il\xC3\x9F-1\nroostPassword=\xE2\x82\xAC uro\n")
        << QVariantMap{{mail, QString::fromUtf8("M\xC3\xA4il\xC3\x9F-1")}, {portal, QString::fromUtf8("\xE2\x82\xAC uro")},
                       {hotspot, "11223344"}}
        << QVariantMap{};
    QTest::newRow("Latin-1 bytes")
        << QByteArray("VigilGeneration=R\nsmtpPassword=M\xE4il\xDF-1\nsecNumbers=+4917\xB5\n")
        << QVariantMap{{mail, QString::fromUtf8("M\xC3\xA4il\xC3\x9F-1")}, {portal, "11223344"}, {hotspot, "11223344"}}
        << QVariantMap{{"smsRemote/secNumbers", QString::fromUtf8("+4917\xC2\xB5")}};
    QTest::newRow("empty values")
        << QByteArray("VigilGeneration=R\nsmtpPassword=\nsecNumbers=\ncreditUSSD=\nhotspotPassword=\n")
        << QVariantMap{{mail, ""}, {portal, "11223344"}, {hotspot, ""}}
        << QVariantMap{{"smsRemote/secNumbers", ""}, {"sms/creditUssd", ""}};
    const QString mixed = QString::fromUtf8("a,b; \"c\" M\xC3\xA4il\xC3\x9F \xE2\x82\xAC");
    QTest::newRow("written by the INI writer")
        << writtenByQt({{"VigilGeneration", "2R"}, {"roostPassword", mixed}, {"smtpPassword", "  spaced  "},
                        {"secNumbers", "+49171111,+49172222"}, {"hotspotPassword", "@home"}})
        << QVariantMap{{portal, mixed}, {mail, "  spaced  "}, {hotspot, "@home"}}
        << QVariantMap{{"smsRemote/secNumbers", "+49171111,+49172222"}, {"VigilGeneration", "2R"}};
}

void TestCredentials::migrationCarriesTextExactly()
{
    QFETCH(QByteArray, file);
    QFETCH(QVariantMap, passwords);
    QFETCH(QVariantMap, settings);
    const QString oldFile = m_dir.filePath(settingsmigration::oldFileName);
    {
        QFile f(oldFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(file), qint64(file.size()));
    }
    CredentialStore credentials(credentialkeys::service);
    // A first migration: no entry from an earlier row.
    for (const QString &key : {hotspot, portal, mail})
        QVERIFY(deleteNow(key));
    QVector<PendingPassword> pending;
    {
        SettingsStore store;
        const auto result = settingsmigration::migrateOldFile(store, m_dir.path(), QStringLiteral("11223344"));
        QVERIFY(result.migrated);
        pending = settingsmigration::pendingPasswords(store, oldFile, result.passwords, QStringLiteral("11223344"));
    }
    const auto moved = moveNow(credentials, oldFile, pending);
    QCOMPARE(moved.size(), pending.size());

    SettingsStore store;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        QCOMPARE(store.settings().value(it.key()).toString(), it.value().toString());
    QCOMPARE(pending.size(), passwords.size());
    QFile f(oldFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    for (const PendingPassword &p : pending) {
        // The store holds exactly the old text, and only then is the clear-text line gone.
        const PasswordReadResult stored = readNow(credentials, p.entryKey);
        QCOMPARE(int(stored.status), int(PasswordReadStatus::Found));
        QCOMPARE(stored.password, passwords.value(p.entryKey).toString());
        QVERIFY2(moved.value(p.entryKey), qPrintable(p.entryKey));
        QVERIFY2(!hasFlatLine(after, p.oldFileKey), qPrintable(p.oldFileKey));
        QVERIFY2(!store.contains(p.entryKey), qPrintable(p.entryKey));
    }
}

// A locked keyring takes nothing: every value still reaches the settings store, every password line
// stays as it was. Run in a keyring of its own, because a locked keyring is unlocked again only by
// replacing its daemon, which ends this process's session with it.
void TestCredentials::migrationIntoLockedKeyringKeepsEveryLine()
{
    QTemporaryDir child;
    const QByteArray file("VigilGeneration=R\nroostPassword=r00st,secret\nsmtpPassword=M\xC3\xA4il\xC3\x9F-1\n"
                          "hotspotPassword=hs,1\nsecNumbers=+49171111,+49172222\n");
    const QString oldFile = child.filePath(settingsmigration::oldFileName);
    {
        QFile f(oldFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), child.filePath(QStringLiteral("config")));
    QVERIFY(privateRuntimeFolder(child, env));
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/services/with-keyring"),
                {QCoreApplication::applicationFilePath(), QStringLiteral("--probe-locked-migration"), child.path()});
    QVERIFY(probe.waitForFinished(60000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    QCOMPARE(out, QStringLiteral("moved mail/smtpPassword 0\nmoved roost/password 0\nmoved wifiHotspot/password 0\n"));

    QFile f(oldFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), file);
    const QSettings store(child.filePath(QStringLiteral("config/Noctivox/Vespera.conf")), QSettings::IniFormat);
    QCOMPARE(store.value(QStringLiteral("smsRemote/secNumbers")).toString(), QStringLiteral("+49171111,+49172222"));
    for (const QString &key : {hotspot, portal, mail})
        QVERIFY(!store.contains(key));
}

// A copy left in the old file by a start whose hand-over failed: it fills a missing entry, goes when
// the store holds the same text, and neither replaces nor loses a text the user has stored since.
void TestCredentials::leftOverCopyNeverReplacesStoredPassword()
{
    const QString oldFile = m_dir.filePath(settingsmigration::oldFileName);
    {
        QFile f(oldFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("VigilGeneration=R\nsmtpPassword=older,one\nroostPassword=same\nhotspotPassword=fills\n");
    }
    CredentialStore credentials(credentialkeys::service);
    QVERIFY(writeNow(credentials, mail, QStringLiteral("newer")));
    QVERIFY(writeNow(credentials, portal, QStringLiteral("same")));
    QVector<PendingPassword> pending;
    {
        SettingsStore store;
        store.setValue(settingkeys::vigilGeneration, QStringLiteral("R")); // migrated by an earlier start
        pending = settingsmigration::pendingPasswords(store, oldFile, {}, QStringLiteral("11223344"));
    }
    QCOMPARE(pending.size(), 3);
    // The hotspot entry is missing this time.
    QVERIFY(deleteNow(hotspot));
    QCOMPARE(int(readNow(credentials, hotspot).status), int(PasswordReadStatus::Missing));

    const auto moved = moveNow(credentials, oldFile, pending);
    QCOMPARE(moved.value(mail), false);
    QCOMPARE(moved.value(portal), true);
    QCOMPARE(moved.value(hotspot), true);
    QCOMPARE(readNow(credentials, mail).password, QStringLiteral("newer"));
    QCOMPARE(readNow(credentials, hotspot).password, QStringLiteral("fills"));
    QFile f(oldFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("VigilGeneration=R\nsmtpPassword=older,one\n"));
}

// A reinstall loses the settings store but not the old file, whose password lines went with the
// first migration: the second one finds only defaults, and those never replace a stored entry.
void TestCredentials::secondMigrationKeepsStoredPasswords()
{
    const QString oldFile = m_dir.filePath(settingsmigration::oldFileName);
    {
        QFile f(oldFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("VigilGeneration=R\nhotspotPassword=hs-old\nsmtpPassword=mail-old\nhotspotSSID=Field\n");
    }
    CredentialStore credentials(credentialkeys::service);
    for (const QString &key : {hotspot, portal, mail})
        QVERIFY(deleteNow(key));
    const auto migrate = [&] {
        QVector<PendingPassword> pending;
        {
            SettingsStore store;
            const auto result =
                settingsmigration::migrateOldFile(store, m_dir.path(), QStringLiteral("11223344"));
            if (!result.migrated)
                return false;
            pending = settingsmigration::pendingPasswords(store, oldFile, result.passwords,
                                                          QStringLiteral("11223344"));
        }
        return moveNow(credentials, oldFile, pending).size() == pending.size();
    };
    QVERIFY(migrate());
    QCOMPARE(readNow(credentials, portal).password, QStringLiteral("11223344"));
    // The user sets the portal password the old file never held.
    QVERIFY(writeNow(credentials, portal, QStringLiteral("portal-new")));

    const QString storeFile = SettingsStore().settings().fileName();
    QVERIFY(QFile::remove(storeFile));
    QVERIFY(!SettingsStore().contains(settingkeys::vigilGeneration.name));
    QVERIFY(migrate());

    QCOMPARE(SettingsStore().value(settingkeys::wifiHotspotSsid), QStringLiteral("Field"));
    QCOMPARE(readNow(credentials, hotspot).password, QStringLiteral("hs-old"));
    QCOMPARE(readNow(credentials, mail).password, QStringLiteral("mail-old"));
    QCOMPARE(readNow(credentials, portal).password, QStringLiteral("portal-new"));
}

void TestCredentials::storePasswordMovedOtherEntryLeftAlone()
{
    CredentialStore credentials(credentialkeys::service);
    QVERIFY(writeNow(credentials, credentialkeys::hotspotPassword, QStringLiteral("hotspot-kept")));
    {
        SettingsStore store;
        store.settings().setValue(credentialkeys::roostPassword, QStringLiteral("portal-from-store"));
        store.sync();
    }
    SettingsStore store;
    const auto pending = settingsmigration::pendingPasswords(store, m_dir.filePath(QStringLiteral("none.ini")), {},
                                                             QStringLiteral("11223344"));
    QCOMPARE(pending.size(), 1);
    QCOMPARE(moveNow(credentials, QString(), pending).value(credentialkeys::roostPassword), true);
    QCOMPARE(readNow(credentials, credentialkeys::roostPassword).password, QStringLiteral("portal-from-store"));
    QCOMPARE(readNow(credentials, credentialkeys::hotspotPassword).password, QStringLiteral("hotspot-kept"));
    QVERIFY(!SettingsStore().contains(credentialkeys::roostPassword));
}

void TestCredentials::missingServiceReportsAndWritesNothing()
{
    CredentialStore credentials(credentialkeys::service);
    QVERIFY(writeNow(credentials, credentialkeys::hotspotPassword, QStringLiteral("stored-secret")));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe-without-service")});
    QVERIFY(child.waitForFinished(30000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // Failed read: the default is shown for the run, nothing is stored, the failure is reported.
    QVERIFY2(out.contains(QStringLiteral("read status=%1 shown=12345678 store=0 report=1")
                              .arg(int(PasswordReadStatus::Failed))),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("writeFailed mail/smtpPassword with-text")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("write ok=0 reports=1")), qPrintable(out));

    QCOMPARE(readNow(credentials, credentialkeys::hotspotPassword).password, QStringLiteral("stored-secret"));
}

void TestCredentials::lockedKeyringKeepsStoredPassword()
{
    CredentialStore credentials(credentialkeys::service);
    QVERIFY(writeNow(credentials, credentialkeys::hotspotPassword, QStringLiteral("stored-secret")));
    {
        SettingsStore store;
        store.settings().setValue(credentialkeys::hotspotPassword, QStringLiteral("left-in-store"));
        store.sync();
    }
    QVERIFY(lockKeyring());

    QSignalSpy failed(&credentials, &CredentialStore::writeFailed);
    // The start-up read: a locked collection hides its items, yet the read says "locked", not
    // "missing", so the default is shown for the run, reported, and never stored.
    QCOMPARE(int(CredentialStore::keyringState()), int(CredentialStore::KeyringState::Locked));
    const PasswordReadResult r = readNow(credentials, credentialkeys::hotspotPassword);
    QCOMPARE(int(r.status), int(PasswordReadStatus::Locked));
    QVERIFY(r.password.isEmpty());
    const PasswordForTab p = passwordForTab(r, QStringLiteral("12345678"), true);
    QCOMPARE(p.text, QStringLiteral("12345678"));
    QVERIFY(!p.storeFallback);
    QVERIFY(p.reportFailure);
    QCOMPARE(failed.count(), 0);
    // The password still in the settings store stays there while it cannot be moved.
    SettingsStore store;
    const auto pending = settingsmigration::pendingPasswords(store, QString(), {}, QString());
    QCOMPARE(pending.size(), 1);
    QCOMPARE(moveNow(credentials, QString(), pending).value(credentialkeys::hotspotPassword), false);
    QVERIFY(store.contains(credentialkeys::hotspotPassword));
    QVERIFY(failed.count() >= 1);
    QCOMPARE(failed.last().at(0).toString(), credentialkeys::hotspotPassword);
    QVERIFY(!failed.last().at(1).toString().isEmpty());

    // A replaced daemon ends this process's session with the store, so a fresh process checks it.
    QVERIFY(unlockKeyring());
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--probe-compare"), credentialkeys::hotspotPassword, QStringLiteral("stored-secret")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), QStringLiteral("same"));
}

// On a station with a display but nobody at it, a locked keyring must not open its unlock prompt:
// every read ends at once as locked, told once for the round, and a write does not wait either.
void TestCredentials::lockedKeyringIsNeverAskedToUnlock()
{
    QProcess xserver;
    xserver.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("640x480x24")});
    const auto endServer = qScopeGuard([&] {
        xserver.terminate();
        xserver.waitForFinished(10000);
    });
    QVERIFY(xserver.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(xserver.canReadLine(), 30000);
    const QString display = QLatin1Char(':') + QString::fromLatin1(xserver.readLine().trimmed());

    QTemporaryDir child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    QVERIFY(privateRuntimeFolder(child, env));
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/services/with-keyring"),
                {QCoreApplication::applicationFilePath(), QStringLiteral("--probe-locked-reads")});
    QVERIFY(probe.waitForFinished(120000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    const QString err = QString::fromUtf8(probe.readAllStandardError());
    const int locked = int(PasswordReadStatus::Locked);
    for (const QString &key : {mail, hotspot, portal, QString(credentialkeys::mqttPassword)})
        QVERIFY2(out.contains(QStringLiteral("read %1 %2 the keyring is locked\n").arg(key).arg(locked)),
                 qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral(
                 "told: Passwords not read from the credential store: mail/smtpPassword, "
                 "wifiHotspot/password, roost/password, mqtt/password (the keyring is locked).")),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("write 0 the keyring is locked\n")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("rounds 1\n")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("prompters 0\n")), qPrintable(out));
    // The root window and no other.
    QVERIFY2(out.contains(QStringLiteral("0 children.")), qPrintable(out));
    // Told in the round only, not once more per read.
    QVERIFY2(!err.contains(QLatin1String("Reading")), qPrintable(err));
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--probe-without-service") == 0)
        return probeWithoutService(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "--probe-locked-migration") == 0)
        return probeLockedMigration(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--probe-locked-reads") == 0)
        return probeLockedReads(argc, argv);
    if (argc > 3 && qstrcmp(argv[1], "--probe-compare") == 0)
        return probeCompare(argc, argv);
    if (argc > 3 && qstrcmp(argv[1], "--probe-store") == 0)
        return probeStore(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "--probe-keyring-comes-later") == 0)
        return probeKeyringComesLater(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "--probe-keyring-restarts") == 0)
        return probeKeyringRestarts(argc, argv);
    QCoreApplication app(argc, argv);
    TestCredentials test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_credentials.moc"
