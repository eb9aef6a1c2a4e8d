// A start against a credential store that never answers: a D-Bus name owned by a process that is
// stopped, on a private session bus. The hotspot and the MQTT connection, which wait for their
// passwords, come up within one read bound, and the passwords that could not be read are told once.
#include "tests/remote/fixturebroker.h"
#include "tests/remote/mqtttesttools.h"

#include "tests/app/keyringtools.h"
#include "tests/portal/portaltesttools.h"
#include "tests/reporting/mailtestserver.h"

#include "app/mainwindow.h"
#include "app/settings/credentialkeys.h"
#include "app/settings/credentialstore.h"
#include "app/settings/settingsstore.h"
#include "connectivity/wifitabform.h"
#include "platform/network/networkadapters.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "portal/roosttabform.h"
#include "remote/mqtttabform.h"
#include "reporting/mailtabform.h"
#include "reporting/sendemailthread.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QStatusBar>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

const QString secrets = QStringLiteral("org.freedesktop.secrets");
const char *privateBus = "VESPERA_TEST_PRIVATE_BUS";

// Child mode: owns the Secret Service name and never answers (the parent stops this process).
int ownSecretsSilently(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!QDBusConnection::sessionBus().registerService(secrets))
        return 1;
    std::printf("owned\n");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(60);
}

using keyringtools::defaultCollection;
using keyringtools::secretsCall;

// Locks the keyring as a person at the station may; no prompt is needed for that.
bool lockKeyring()
{
    const QString collection = defaultCollection();
    const QDBusMessage reply = secretsCall(
        QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)})});
    return !collection.isEmpty() && reply.type() == QDBusMessage::ReplyMessage;
}

// Unlocks it with its password, as the keyring's own login does, without a prompt.
bool unlockKeyring()
{
    return keyringtools::unlockWithPassword("vespera");
}

QString readStored(const QString &key)
{
    CredentialStore store(credentialkeys::service);
    QString text;
    bool done = false;
    store.readPassword(key, [&](const PasswordReadResult &r) {
        text = r.status == PasswordReadStatus::Found ? r.password : QStringLiteral("<not read>");
        done = true;
    });
    return QTest::qWaitFor([&done] { return done; }, 30000) ? text : QStringLiteral("<no answer>");
}

// Types a new password over what a tab's field shows, key by key as a user would (the field may
// be locked until its tab is switched on).
void typeInto(QLineEdit *field, const QString &text)
{
    QVERIFY(field);
    for (int i = 1; i <= text.size(); ++i) {
        field->setText(text.left(i));
        emit field->textEdited(field->text());
    }
}

// The field of a tab's password.
QLineEdit *passwordField(MainWindow &w, const QString &key)
{
    if (key == credentialkeys::smtpPassword)
        return w.findChild<MailTabForm *>()->findChild<QLineEdit *>(QStringLiteral("lineEdit_password"));
    if (key == credentialkeys::mqttPassword)
        return w.findChild<MqttTabForm *>()->findChild<QLineEdit *>(QStringLiteral("lineEdit_password"));
    if (key == credentialkeys::roostPassword)
        return w.findChild<RoostTabForm *>()->findChild<QLineEdit *>(
            QStringLiteral("lineEdit_roostPassword"));
    return w.findChild<WifiTabForm *>()->findChild<QLineEdit *>(QStringLiteral("lineEdit_wifiPassword"));
}

QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString notReadLine(MainWindow &w)
{
    auto *lasting = w.statusBar()->findChild<QLabel *>(QStringLiteral("label_passwordsNotRead"));
    return lasting ? lasting->text() : QString();
}

} // namespace

namespace {

// The portal goes off again when a test that switched it on ends, however it ends.
auto portalOffAtTheEnd()
{
    return qScopeGuard([] {
        SettingsStore settings;
        settings.setValue(settingkeys::roostMode, 0);
        settings.sync();
    });
}

} // namespace

class TestMainWindowCredentials : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void silentStoreCostsOneBound();
    // Replaces the silent owner with a keyring, which the tests after it use.
    void slowStoreIsTakenUpWhenItAnswers();
    void passwordStoredWhileStoreIsSlowIsNoLongerTold();
    void hotspotRequestWhileStoreIsSilentWritesNothing_data();
    void hotspotRequestWhileStoreIsSilentWritesNothing();
    void defaultMailPasswordIsTakenUpWhenStoreAnswers_data();
    void defaultMailPasswordIsTakenUpWhenStoreAnswers();
    void portalDbPasswordsAreTakenUpWhenStoreAnswers_data();
    void portalDbPasswordsAreTakenUpWhenStoreAnswers();
    void passwordTypedBeforeTheBoundIsKept_data();
    void passwordTypedBeforeTheBoundIsKept();
    void onlyEntriesStillOnTheirDefaultAreTold();
    void portalLogsInOnceTheStalledKeyringAnswers();
    // Ends the keyring of the tests before.
    void typedPasswordRefusedAfterTheBoundIsTold();

private:
    QProcess owner;
    int port = 0;
    uint daemon = 0;
};

void TestMainWindowCredentials::initTestCase()
{
    owner.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--own-secrets-silently")});
    QVERIFY(owner.waitForReadyRead(10000));
    QCOMPARE(owner.readAllStandardOutput(), QByteArray("owned\n"));
    // Stopped, it reads nothing more: every call to the store waits for the caller's time-out.
    QCOMPARE(::kill(pid_t(owner.processId()), SIGSTOP), 0);
    QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(secrets));

    port = prepareHotspotMqttStation();
    QVERIFY2(port > 0, "the station could not be prepared or the mosquitto fixture is not running");
}

void TestMainWindowCredentials::cleanupTestCase()
{
    if (daemon > 0) {
        ::kill(pid_t(daemon), SIGCONT);
        ::kill(pid_t(daemon), SIGKILL);
    }
    if (owner.state() != QProcess::NotRunning) {
        ::kill(pid_t(owner.processId()), SIGKILL);
        owner.waitForFinished(5000);
    }
}

void TestMainWindowCredentials::silentStoreCostsOneBound()
{
    QElapsedTimer clock;
    clock.start();
    MainWindow w;
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    auto *wifi = w.findChild<WifiTabForm *>();
    auto *mqtt = w.findChild<MqttTabForm *>();
    QVERIFY(wifi && mqtt);

    // One bound for all reads, plus the time a loaded machine needs anyway to start both; reads one
    // after the other, each waiting for the bus's own 25 s time-out, would take minutes.
    const int limitMs = CredentialStore::defaultReadBoundMs + 15000;
    QTRY_COMPARE_WITH_TIMEOUT(wifi->wifiState(), 4, limitMs - int(clock.elapsed()));
    QTRY_COMPARE_WITH_TIMEOUT(mqtt->state(), MqttClient::Connected, limitMs - int(clock.elapsed()));
    QVERIFY2(clock.elapsed() < limitMs, qPrintable(QString::number(clock.elapsed())));
    // Started with the defaults of a failed read: the installation's hotspot password, no MQTT password.
    QCOMPARE(wifi->wifiPassword(), QStringLiteral("40718263"));

    auto told = [&log] {
        QStringList lines;
        for (const QList<QVariant> &args : log) {
            if (args.at(0).toString().startsWith(QLatin1String("Passwords not read from the credential store")))
                lines << args.at(0).toString();
        }
        return lines;
    };
    QTRY_COMPARE(told().size(), 1);
    const QString text = told().constFirst();
    for (const char *key : {"mail/smtpPassword", "wifiHotspot/password", "roost/password", "mqtt/password"})
        QVERIFY2(text.contains(QLatin1String(key)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("no answer within %1 s").arg(CredentialStore::defaultReadBoundMs / 1000)),
             qPrintable(text));
    // Readable beyond the status bar's few seconds: a lasting line that later messages leave alone.
    auto *lasting = w.statusBar()->findChild<QLabel *>(QStringLiteral("label_passwordsNotRead"));
    QVERIFY(lasting);
    QCOMPARE(lasting->text(), text);
    QVERIFY(lasting->isVisible());
    QVERIFY(QMetaObject::invokeMethod(&w, "messageStatusBar", Q_ARG(QString, QStringLiteral("routine text"))));
    QCOMPARE(lasting->text(), text);
    // No read reports on its own later.
    QTest::qWait(1000);
    QCOMPARE(told().size(), 1);
    for (const QList<QVariant> &args : log)
        QVERIFY2(!args.at(0).toString().contains(QLatin1String("from the credential store:")) ||
                     args.at(0).toString() == text,
                 qPrintable(args.at(0).toString()));
}

// A keyring that answers only after the reads' bound, as a loaded machine's may: the start goes
// on with the defaults, and the stored passwords are taken up once the store answers; the hotspot
// that started with the default starts again with the stored one.
void TestMainWindowCredentials::slowStoreIsTakenUpWhenItAnswers()
{
    ::kill(pid_t(owner.processId()), SIGKILL);
    owner.waitForFinished(5000);
    QProcess keyring;
    keyring.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf %s vespera | gnome-keyring-daemon "
                                                                              "--unlock --components=secrets")});
    QVERIFY(keyring.waitForFinished(30000));
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(secrets), 30000);
    daemon = QDBusConnection::sessionBus().interface()->servicePid(secrets);
    QVERIFY(daemon > 0);
    const QString stored[] = {QStringLiteral("hotspot-stored"), QStringLiteral("portal-stored"),
                              QStringLiteral("mqtt-stored")};
    {
        CredentialStore store(credentialkeys::service);
        int written = 0;
        const QString keys[] = {credentialkeys::hotspotPassword, credentialkeys::roostPassword,
                                credentialkeys::mqttPassword};
        for (int i = 0; i < 3; ++i)
            store.writePassword(keys[i], stored[i], [&written](bool ok, const QString &) { written += ok ? 1 : 0; });
        QTRY_COMPARE_WITH_TIMEOUT(written, 3, 30000);
    }

    QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
    auto resume = qScopeGuard([this] { ::kill(pid_t(daemon), SIGCONT); });
    MainWindow w;
    auto *wifi = w.findChild<WifiTabForm *>();
    auto *mqtt = w.findChild<MqttTabForm *>();
    auto *roost = w.findChild<RoostTabForm *>();
    QVERIFY(wifi && mqtt && roost);
    // Past the bound: the start went on with the defaults and says so.
    QTRY_VERIFY_WITH_TIMEOUT(w.statusBar()->findChild<QLabel *>(QStringLiteral("label_passwordsNotRead")),
                             CredentialStore::defaultReadBoundMs + 30000);
    QTRY_COMPARE_WITH_TIMEOUT(wifi->wifiState(), 4, 30000);
    QCOMPARE(w.hotspotPassword(), QStringLiteral("40718263"));

    resume.dismiss();
    QCOMPARE(::kill(pid_t(daemon), SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(w.hotspotPassword(), stored[0], 30000);
    QTRY_COMPARE_WITH_TIMEOUT(roost->roostPassword(), stored[1], 30000);
    QTRY_COMPARE_WITH_TIMEOUT(mqtt->findChild<QLineEdit *>(QStringLiteral("lineEdit_password"))->text(), stored[2],
                              30000);
    QCOMPARE(wifi->wifiPassword(), stored[0]);
    // The hotspot runs again, now with the stored password.
    QTRY_COMPARE_WITH_TIMEOUT(StationState().value(QStringLiteral("wifi/passphraseSha256")).toString(),
                              QString::fromLatin1(QCryptographicHash::hash(stored[0].toUtf8(),
                                                                           QCryptographicHash::Sha256).toHex()),
                              30000);
    QTRY_COMPARE_WITH_TIMEOUT(wifi->wifiState(), 4, 30000);
    // Nothing is left to tell as not read.
    QTRY_VERIFY_WITH_TIMEOUT(!w.statusBar()->findChild<QLabel *>(QStringLiteral("label_passwordsNotRead")), 30000);
}

// A password the user types while the store does not answer is stored once it answers: it is in
// force, so the line of passwords not read no longer names it.
void TestMainWindowCredentials::passwordStoredWhileStoreIsSlowIsNoLongerTold()
{
    QVERIFY2(daemon > 0, "needs the keyring of the test before");
    QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
    auto resume = qScopeGuard([this] { ::kill(pid_t(daemon), SIGCONT); });
    MainWindow w;
    auto *roost = w.findChild<RoostTabForm *>();
    QVERIFY(roost);
    QTRY_VERIFY_WITH_TIMEOUT(notReadLine(w).contains(QLatin1String("roost/password")),
                             CredentialStore::defaultReadBoundMs + 30000);
    auto *field = roost->findChild<QLineEdit *>(QStringLiteral("lineEdit_roostPassword"));
    typeInto(field, QStringLiteral("roost-typed"));
    QCOMPARE(field->text(), QStringLiteral("roost-typed"));
    // Not stored yet: still told.
    QVERIFY(notReadLine(w).contains(QLatin1String("roost/password")));

    resume.dismiss();
    QCOMPARE(::kill(pid_t(daemon), SIGCONT), 0);
    // The other entries are taken up as the store answers; the typed password stays in force.
    QTRY_COMPARE_WITH_TIMEOUT(w.hotspotPassword(), QStringLiteral("hotspot-stored"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(readStored(credentialkeys::roostPassword), QStringLiteral("roost-typed"),
                              30000);
    QCOMPARE(roost->roostPassword(), QStringLiteral("roost-typed"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.statusBar()->findChild<QLabel *>(QStringLiteral("label_passwordsNotRead")),
                             10000);
    QVERIFY(!w.statusBar()->currentMessage().contains(QLatin1String("Passwords not read")));
}

void TestMainWindowCredentials::hotspotRequestWhileStoreIsSilentWritesNothing_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("hotspot off, no adapter") << false;
    QTest::newRow("hotspot running") << true;
}

// An MQTT wifi_start with a password while the keyring is stopped past the reads' bound: the
// entry's earlier state is unknown, so nothing is written and the request is refused with that
// reason. Once the keyring answers, the entry holds what it held, and that is in force.
void TestMainWindowCredentials::hotspotRequestWhileStoreIsSilentWritesNothing()
{
    QFETCH(bool, running);
    QVERIFY2(daemon > 0, "needs the keyring of the test before");
    const QString stored = readStored(credentialkeys::hotspotPassword);
    QCOMPARE(stored, QStringLiteral("hotspot-stored"));
    {
        SettingsStore store;
        store.setValue(settingkeys::wifiHotspotOn, running);
        QVERIFY(store.sync());
    }
    const auto adapterBack = qScopeGuard([] {
        StationState().setValue(QStringLiteral("wifi/adapter"), QStringLiteral("present"));
        SettingsStore store;
        store.setValue(settingkeys::wifiHotspotOn, true);
        store.sync();
    });
    QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
    auto resume = qScopeGuard([this] { ::kill(pid_t(daemon), SIGCONT); });
    MainWindow w;
    auto *wifi = w.findChild<WifiTabForm *>();
    QVERIFY(wifi);
    QTRY_VERIFY_WITH_TIMEOUT(notReadLine(w).contains(credentialkeys::hotspotPassword),
                             CredentialStore::defaultReadBoundMs + 30000);
    const QString runningWithDefault = sha256Hex(QStringLiteral("40718263"));
    if (running) {
        QTRY_COMPARE_WITH_TIMEOUT(wifi->wifiState(), 4, 30000);
        QCOMPARE(StationState().value(QStringLiteral("wifi/passphraseSha256")).toString(),
                 runningWithDefault);
    } else {
        StationState().setValue(QStringLiteral("wifi/adapter"), QStringLiteral("removed"));
    }

    QSignalSpy replies(&w, &MainWindow::sendMqttResponse);
    w.mqttCommandReceived(QStringLiteral("wifi_start password=NewHot-1"), QStringLiteral("answers"), "c1");
    QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 1, CredentialStore::defaultReadBoundMs + 30000);
    QCOMPARE(replies.constFirst().at(1).toString(),
             QStringLiteral("ERROR - Password not stored - the credential store did not answer"));
    QCOMPARE(w.hotspotPassword(), QStringLiteral("40718263"));
    if (running) {
        // Stopped by the request, and started again as it ran.
        QTRY_COMPARE_WITH_TIMEOUT(StationState().value(QStringLiteral("wifi/hostedNetwork")).toString(),
                                  QStringLiteral("up"), 30000);
        QCOMPARE(StationState().value(QStringLiteral("wifi/passphraseSha256")).toString(),
                 runningWithDefault);
    }

    resume.dismiss();
    QCOMPARE(::kill(pid_t(daemon), SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(w.hotspotPassword(), stored, 30000);
    QCOMPARE(readStored(credentialkeys::hotspotPassword), stored);
    QCOMPARE(wifi->wifiPassword(), stored);
    QTRY_VERIFY_WITH_TIMEOUT(!notReadLine(w).contains(credentialkeys::hotspotPassword), 10000);
    if (running) {
        QTRY_COMPARE_WITH_TIMEOUT(StationState().value(QStringLiteral("wifi/passphraseSha256")).toString(),
                                  sha256Hex(stored), 30000);
    }
    QCOMPARE(replies.count(), 1);
}

void TestMainWindowCredentials::defaultMailPasswordIsTakenUpWhenStoreAnswers_data()
{
    QTest::addColumn<bool>("defaultAccount");
    QTest::newRow("default account in use") << true;
    QTest::newRow("own account in use") << false;
}

// The default mail account's password, which the installation stores and no tab shows, answered
// late: it is in force as the others are, so the status mail through that account logs in. The
// line names it while its read has failed and the status mail goes through that account.
void TestMainWindowCredentials::defaultMailPasswordIsTakenUpWhenStoreAnswers()
{
    QFETCH(bool, defaultAccount);
    QVERIFY2(daemon > 0, "needs the keyring of the test before");
    const QMap<QString, QString> facts = mailtest::serverFacts();
    QVERIFY2(!facts.isEmpty(), "the smtptls fixture has not run");
    const QString key = credentialkeys::defaultSmtpPassword;
    {
        CredentialStore store(credentialkeys::service);
        bool written = false;
        store.writePassword(key, facts.value(QStringLiteral("SMTP_PASSWORD")),
                            [&written](bool ok, const QString &) { written = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(written, 30000);
    }
    const QList<QPair<QString, QVariant>> account = {
        {settingkeys::mailSmtpDefaultServer.name, defaultAccount},
        {settingkeys::mailDefaultSmtpServer.name, QStringLiteral("127.0.0.1")},
        {settingkeys::mailDefaultSmtpUsername.name, facts.value(QStringLiteral("SMTP_USER"))},
        {settingkeys::mailDefaultSmtpSender.name, QStringLiteral("station@example.org")}};
    {
        SettingsStore settings;
        for (const auto &value : account)
            settings.settings().setValue(value.first, value.second);
        QVERIFY(settings.sync());
    }
    const auto accountOff = qScopeGuard([&account] {
        SettingsStore settings;
        for (const auto &value : account)
            settings.remove(value.first);
        settings.sync();
    });

    QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
    auto resume = qScopeGuard([this] { ::kill(pid_t(daemon), SIGCONT); });
    MainWindow w;
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    auto *mail = w.findChild<MailTabForm *>();
    QVERIFY(mail);
    mail->setScreenshot(false);
    QTRY_VERIFY_WITH_TIMEOUT(!notReadLine(w).isEmpty(), CredentialStore::defaultReadBoundMs + 30000);
    QVERIFY2(notReadLine(w).contains(key) == defaultAccount, qPrintable(notReadLine(w)));

    resume.dismiss();
    QCOMPARE(::kill(pid_t(daemon), SIGCONT), 0);
    const QString takenUp = QStringLiteral("Password read from the credential store after all: ") + key;
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(log.cbegin(), log.cend(),
                    [&takenUp](const QList<QVariant> &args) { return args.at(0).toString() == takenUp; }),
        30000);
    QVERIFY2(!notReadLine(w).contains(key), qPrintable(notReadLine(w)));
    // Chosen now: the password read late is the account's all the same.
    mail->setSmtpDefaultServer(true);

    QSignalSpy requests(&w, &MainWindow::signalSendEmail);
    w.sendStatusMail(QStringLiteral("owner@example.org"), QString(), QString());
    QCOMPARE(requests.count(), 1);
    const QList<QVariant> a = requests.constFirst();
    QCOMPARE(a.at(2).toString(), facts.value(QStringLiteral("SMTP_USER")));
    // Sent as composed, to the fixture's server that offers login after STARTTLS (the tab offers
    // only the usual ports), which the worker trusts with the fixture's certificate.
    qputenv("VESPERA_SMTP_CA_FILE", facts.value(QStringLiteral("SMTP_CA")).toLocal8Bit());
    SendEmailThread worker(10000);
    QSignalSpy result(&worker, &SendEmailThread::signalMessage);
    worker.slotSendEmail(a.at(0).toString(), a.at(1).toString(), a.at(2).toString(), a.at(3).toString(),
                         a.at(4).toString(), a.at(5).toInt(),
                         facts.value(QStringLiteral("SMTP_STARTTLS_PORT")).toInt(), a.at(7).toStringList(),
                         a.at(8).toString(), a.at(9).toStringList());
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.constFirst().at(0).toString(), SendEmailThread::textSent);
}

void TestMainWindowCredentials::portalDbPasswordsAreTakenUpWhenStoreAnswers_data()
{
    QTest::addColumn<bool>("storedSince");
    QTest::newRow("read late") << false;
    QTest::newRow("stored while the store is slow") << true;
}

// The portal's database accounts, never edited in a tab, answered late as well: the workers get
// the stored passwords and the line no longer names them. One stored during the run is newer than
// what the store held at the start, and no late answer replaces it.
void TestMainWindowCredentials::portalDbPasswordsAreTakenUpWhenStoreAnswers()
{
    QFETCH(bool, storedSince);
    QVERIFY2(daemon > 0, "needs the keyring of the test before");
    const QString primary = credentialkeys::roostPrimaryDbPassword;
    const QString fallback = credentialkeys::roostFallbackDbPassword;
    const QString primaryStored = QStringLiteral("primary-db-stored");
    const QString fallbackStored = QStringLiteral("fallback-db-stored");
    const QString primarySet = QStringLiteral("primary-db-set");
    {
        CredentialStore store(credentialkeys::service);
        int written = 0;
        const auto count = [&written](bool ok, const QString &) { written += ok ? 1 : 0; };
        store.writePassword(primary, primaryStored, count);
        store.writePassword(fallback, fallbackStored, count);
        QTRY_COMPARE_WITH_TIMEOUT(written, 2, 30000);
    }
    // The line names the database accounts only while the portal is in use.
    {
        SettingsStore settings;
        settings.setValue(settingkeys::roostMode, 2);
        QVERIFY(settings.sync());
    }
    const auto portalOff = portalOffAtTheEnd();

    QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
    auto resume = qScopeGuard([this] { ::kill(pid_t(daemon), SIGCONT); });
    MainWindow w;
    QSignalSpy handed(&w, &MainWindow::signalRoostDbPasswords);
    auto *store = w.findChild<CredentialStore *>();
    QVERIFY(store);
    QSignalSpy late(store, &CredentialStore::readAnsweredLate);
    QTRY_VERIFY_WITH_TIMEOUT(notReadLine(w).contains(primary), CredentialStore::defaultReadBoundMs + 30000);
    QVERIFY2(notReadLine(w).contains(fallback), qPrintable(notReadLine(w)));
    QVERIFY(!handed.isEmpty());
    QCOMPARE(handed.constLast(), (QVariantList{QString(), QString()}));

    int setAnswers = 0;
    bool setHeld = false;
    if (storedSince)
        store->writePassword(primary, primarySet, [&](bool ok, const QString &) {
            setHeld = ok;
            ++setAnswers;
        });
    resume.dismiss();
    QCOMPARE(::kill(pid_t(daemon), SIGCONT), 0);
    const auto answeredLate = [&late](const QString &key) {
        return std::any_of(late.cbegin(), late.cend(), [&key](const QList<QVariant> &args) {
            return args.at(0).value<PasswordReadResult>().key == key;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(answeredLate(primary) && answeredLate(fallback), 30000);
    if (storedSince) {
        QTRY_COMPARE_WITH_TIMEOUT(setAnswers, 1, 30000);
        QVERIFY(setHeld);
        // The keyring may answer the read before or after it stores the password: a late
        // answer that comes after it is not taken either.
        PasswordReadResult older;
        older.key = primary;
        older.status = PasswordReadStatus::Found;
        older.password = primaryStored;
        emit store->readAnsweredLate(older);
    }
    QCOMPARE(handed.constLast(), (QVariantList{storedSince ? primarySet : primaryStored, fallbackStored}));
    QTRY_VERIFY_WITH_TIMEOUT(!notReadLine(w).contains(QLatin1String("DbPassword")), 10000);
    QVERIFY2(!w.statusBar()->currentMessage().contains(QLatin1String("DbPassword")),
             qPrintable(w.statusBar()->currentMessage()));
}

void TestMainWindowCredentials::passwordTypedBeforeTheBoundIsKept_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");
    QTest::newRow("mail") << credentialkeys::smtpPassword << QStringLiteral("mail-typed");
    QTest::newRow("hotspot") << credentialkeys::hotspotPassword << QStringLiteral("hotspot-typed");
    QTest::newRow("portal") << credentialkeys::roostPassword << QStringLiteral("portal-typed");
    QTest::newRow("mqtt") << credentialkeys::mqttPassword << QStringLiteral("mqtt-typed");
}

// The user types a password while the store is silent, before the reads' bound: the bound's
// failure leaves the field alone, the station uses what was typed, and the store's late answer
// does not replace it; once the store answers, it holds the typed password.
void TestMainWindowCredentials::passwordTypedBeforeTheBoundIsKept()
{
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QVERIFY2(daemon > 0, "needs the keyring of the test before");
    {
        // A window that closed while its hotspot restarted left it switched off.
        SettingsStore store;
        store.setValue(settingkeys::wifiHotspotOn, true);
        QVERIFY(store.sync());
    }
    QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
    auto resume = qScopeGuard([this] { ::kill(pid_t(daemon), SIGCONT); });
    MainWindow w;
    auto *wifi = w.findChild<WifiTabForm *>();
    auto *mqtt = w.findChild<MqttTabForm *>();
    auto *roost = w.findChild<RoostTabForm *>();
    auto *mail = w.findChild<MailTabForm *>();
    QVERIFY(wifi && mqtt && roost && mail);
    QSignalSpy connects(mqtt, &MqttTabForm::connectHost);

    // What the station uses for the entry: what the mail is sent with, what the MQTT connection
    // was made with, the portal's password when it counts as the station's, the hotspot's while it
    // runs with it.
    std::function<QString()> inUse;
    if (key == credentialkeys::smtpPassword) {
        mail->setSmtpDefaultServer(false);
        mail->setScreenshot(false);
        inUse = [&w] {
            QSignalSpy sent(&w, &MainWindow::signalSendEmail);
            w.sendStatusMail(QStringLiteral("owner@example.org"), QString(), QString());
            return sent.isEmpty() ? QStringLiteral("<not sent>") : sent.constFirst().at(3).toString();
        };
    } else if (key == credentialkeys::mqttPassword) {
        inUse = [&connects] {
            return connects.isEmpty() ? QStringLiteral("<no connect>")
                                      : connects.constLast().at(3).toString();
        };
    } else if (key == credentialkeys::roostPassword) {
        inUse = [roost] {
            return roost->roostPasswordKnown() ? roost->roostPassword() : QStringLiteral("<unknown>");
        };
    } else {
        inUse = [&w, wifi] {
            const bool running = wifi->wifiState() == 4 &&
                                 StationState().value(QStringLiteral("wifi/passphraseSha256")).toString() ==
                                     sha256Hex(w.hotspotPassword());
            return running ? w.hotspotPassword() : QStringLiteral("<not running with it>");
        };
    }

    QLineEdit *field = passwordField(w, key);
    typeInto(field, typed);
    QVERIFY2(!w.statusBar()->findChild<QLabel *>(QStringLiteral("label_passwordsNotRead")),
             "the reads' bound passed before the password was typed");
    // The bound has passed once the line names the entries nobody typed into; the typed one is
    // not on its default.
    QTRY_VERIFY_WITH_TIMEOUT(!notReadLine(w).isEmpty(), CredentialStore::defaultReadBoundMs + 30000);
    QVERIFY2(!notReadLine(w).contains(key), qPrintable(notReadLine(w)));
    QCOMPARE(field->text(), typed);
    // The hotspot waits for the store to hold a password just typed; the others use it at once.
    if (key != credentialkeys::hotspotPassword)
        QCOMPARE(inUse(), typed);

    resume.dismiss();
    QCOMPARE(::kill(pid_t(daemon), SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(readStored(key), typed, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!notReadLine(w).contains(key), 10000);
    QCOMPARE(field->text(), typed);
    QTRY_COMPARE_WITH_TIMEOUT(inUse(), typed, 30000);
}

// A locked keyring: every read fails and the line names every entry. A password the keyring
// refuses leaves its entry on the default, and named; one it stores takes its entry off the line.
void TestMainWindowCredentials::onlyEntriesStillOnTheirDefaultAreTold()
{
    QVERIFY2(daemon > 0, "needs the keyring of the test before");
    QVERIFY(lockKeyring());
    const auto unlock = qScopeGuard([] { unlockKeyring(); });
    QCOMPARE(CredentialStore::keyringState(), CredentialStore::KeyringState::Locked);
    MainWindow w;
    auto *wifi = w.findChild<WifiTabForm *>();
    auto *roost = w.findChild<RoostTabForm *>();
    QVERIFY(wifi && roost);
    const QStringList all = {QStringLiteral("mail/smtpPassword"), QStringLiteral("wifiHotspot/password"),
                             QStringLiteral("roost/password"), QStringLiteral("mqtt/password")};
    QTRY_VERIFY_WITH_TIMEOUT(notReadLine(w).contains(QLatin1String("the keyring is locked")), 30000);
    for (const QString &key : all)
        QVERIFY2(notReadLine(w).contains(key), qPrintable(notReadLine(w)));

    // Refused: the field goes back to the default, and the entry is still told.
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    auto *wifiField = wifi->findChild<QLineEdit *>(QStringLiteral("lineEdit_wifiPassword"));
    typeInto(wifiField, QStringLiteral("hotspot-refused"));
    QTRY_VERIFY(std::any_of(log.cbegin(), log.cend(), [](const QList<QVariant> &args) {
        return args.at(0).toString().startsWith(
            QLatin1String("Cannot store wifiHotspot/password in the credential store"));
    }));
    QTRY_COMPARE_WITH_TIMEOUT(wifiField->text(), QStringLiteral("40718263"), 30000);
    for (const QString &key : all)
        QVERIFY2(notReadLine(w).contains(key), qPrintable(notReadLine(w)));

    QVERIFY(unlockKeyring());
    QCOMPARE(CredentialStore::keyringState(), CredentialStore::KeyringState::Open);
    // A notice told beside the line in the status bar (as a failed remote log is) stays there
    // when the line names fewer entries.
    const QString beside = QStringLiteral(" - Remote log could not be written");
    w.statusBar()->showMessage(notReadLine(w) + beside, 120000);
    auto *roostField = roost->findChild<QLineEdit *>(QStringLiteral("lineEdit_roostPassword"));
    typeInto(roostField, QStringLiteral("roost-unlocked"));
    QTRY_COMPARE_WITH_TIMEOUT(readStored(credentialkeys::roostPassword), QStringLiteral("roost-unlocked"),
                              30000);
    QTRY_VERIFY_WITH_TIMEOUT(!notReadLine(w).contains(QLatin1String("roost/password")), 10000);
    QCOMPARE(w.statusBar()->currentMessage(), notReadLine(w) + beside);
    QCOMPARE(roostField->text(), QStringLiteral("roost-unlocked"));
    for (const QString &key : {all.at(0), all.at(1), all.at(3)})
        QVERIFY2(notReadLine(w).contains(key), qPrintable(notReadLine(w)));
}

// A keyring stopped before the start and resumed a minute later: its calls time out (the bus's
// 25 s) rather than answer late, the first read's among them. That read is asked again, and the
// portal's polls, which fail while the password is unknown, log in to the primary database with
// the stored one; with every read answered, the line of passwords not read goes.
void TestMainWindowCredentials::portalLogsInOnceTheStalledKeyringAnswers()
{
    QVERIFY2(daemon > 0, "needs the keyring of the test before");
    const QString mac = ethernetMacAddress();
    QVERIFY2(!mac.isEmpty(), "no Ethernet adapter here, so no station key");
    const int mysqlPort = fixtureMysqlPort();
    QVERIFY2(mysqlPort > 0, "the mariadb fixture is not running");
    PortalDatabase db(mysqlPort, QStringLiteral("portal_keyring"));
    QVERIFY(db.ok());
    const QString password = QStringLiteral("primary-db-secret");
    QVERIFY(db.exec(QStringLiteral("DROP USER IF EXISTS 'station_keyring'@'127.0.0.1'")));
    QVERIFY(db.exec(QStringLiteral("CREATE USER 'station_keyring'@'127.0.0.1' IDENTIFIED BY '%1'").arg(password)));
    QVERIFY(db.exec(QStringLiteral("GRANT ALL PRIVILEGES ON `portal_keyring`.* TO 'station_keyring'@'127.0.0.1'")));
    // A word the window does not act on: a poll that logged in clears the cell.
    QVERIFY(db.exec(QStringLiteral("INSERT INTO user_MAC (MAC, commandIn) VALUES ('%1', 'login-check')").arg(mac)));
    const QString cell = QStringLiteral("SELECT commandIn FROM user_MAC WHERE MAC = '%1'").arg(mac);
    {
        CredentialStore store(credentialkeys::service);
        bool written = false;
        store.writePassword(credentialkeys::roostPrimaryDbPassword, password,
                            [&written](bool ok, const QString &) { written = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(written, 30000);
    }
    {
        SettingsStore settings;
        settings.setValue(settingkeys::roostMode, 1);
        settings.setValue(settingkeys::roostDatabase, 1);
        settings.setValue(settingkeys::roostPrimaryHost, QStringLiteral("127.0.0.1"));
        settings.setValue(settingkeys::roostPort, mysqlPort);
        settings.setValue(settingkeys::roostPrimaryUser, QStringLiteral("station_keyring"));
        settings.setValue(settingkeys::roostPrimaryDatabase, db.name());
        QVERIFY(settings.sync());
    }
    const auto portalOff = portalOffAtTheEnd();

    QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
    auto resume = qScopeGuard([this] { ::kill(pid_t(daemon), SIGCONT); });
    QElapsedTimer stopped;
    stopped.start();
    MainWindow w;
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    const auto logged = [&log](const QString &text) {
        return std::any_of(log.cbegin(), log.cend(),
                           [&text](const QList<QVariant> &args) { return args.at(0).toString() == text; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(notReadLine(w).contains(credentialkeys::roostPrimaryDbPassword),
                             CredentialStore::defaultReadBoundMs + 30000);
    // A read asked again that finds the keyring locked leaves its entry on the line, with that
    // reason, told once.
    auto *store = w.findChild<CredentialStore *>();
    QVERIFY(store);
    PasswordReadResult locked;
    locked.key = credentialkeys::mqttPassword;
    locked.status = PasswordReadStatus::Locked;
    locked.error = QStringLiteral("the keyring is locked");
    const QString lockedTold = describeReadFailures({locked});
    QTRY_VERIFY_WITH_TIMEOUT(notReadLine(w).contains(locked.key), 30000);
    emit store->readAnsweredLate(locked);
    emit store->readAnsweredLate(locked);
    QVERIFY2(notReadLine(w).contains(QLatin1String("mqtt/password (the keyring is locked)")),
             qPrintable(notReadLine(w)));
    QCOMPARE(std::count_if(log.cbegin(), log.cend(),
                           [&lockedTold](const QList<QVariant> &args) { return args.at(0).toString() == lockedTold; }),
             1);
    // Polls go on meanwhile, and cannot log in without the password.
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Roost could not be updated - Failed to connect to database")),
                             120000);
    QCOMPARE(db.value(cell), QStringLiteral("login-check"));
    // A minute, as the keyring of a station that stalled at boot: twice the first read's call time-out.
    QTest::qWait(std::max(0, 60000 - int(stopped.elapsed())));

    resume.dismiss();
    QCOMPARE(::kill(pid_t(daemon), SIGCONT), 0);
    QVERIFY2(QTest::qWaitFor([&] { return db.value(cell).isEmpty(); }, 120000), "no poll logged in");
    QVERIFY(logged(QStringLiteral("Password read from the credential store after all: ") +
                   credentialkeys::roostPrimaryDbPassword));
    QTRY_VERIFY_WITH_TIMEOUT(!w.statusBar()->findChild<QLabel *>(QStringLiteral("label_passwordsNotRead")), 60000);
}

// The user types while the store is silent; the store never answers the write, which fails
// after the bound has passed: the field goes back to the default, and the line names the entry.
void TestMainWindowCredentials::typedPasswordRefusedAfterTheBoundIsTold()
{
    QVERIFY2(daemon > 0, "needs the keyring of the test before");
    const QString key = credentialkeys::mqttPassword;
    QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
    MainWindow w;
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QLineEdit *field = passwordField(w, key);
    typeInto(field, QStringLiteral("mqtt-never-stored"));
    QTRY_VERIFY_WITH_TIMEOUT(!notReadLine(w).isEmpty(), CredentialStore::defaultReadBoundMs + 30000);
    QVERIFY2(!notReadLine(w).contains(key), qPrintable(notReadLine(w)));

    // A store that has gone stores nothing: the writes waiting for it fail.
    QCOMPARE(::kill(pid_t(daemon), SIGKILL), 0);
    daemon = 0;
    QTRY_VERIFY_WITH_TIMEOUT(notReadLine(w).contains(key), 60000);
    QCOMPARE(field->text(), QString());
    const auto logged = [&log](const QString &start) {
        return std::count_if(log.cbegin(), log.cend(), [&start](const QList<QVariant> &args) {
            return args.at(0).toString().startsWith(start);
        });
    };
    QCOMPARE(logged(QStringLiteral("Cannot store mqtt/password in the credential store")), 1);
    // The read's failure is told once, apart from the line's earlier entries.
    QCOMPARE(log.constLast().at(0).toString().left(46), QStringLiteral("Passwords not read from the credential store: "));
    QVERIFY2(log.constLast().at(0).toString().contains(key), qPrintable(log.constLast().at(0).toString()));
    QVERIFY2(!log.constLast().at(0).toString().contains(credentialkeys::smtpPassword),
             qPrintable(log.constLast().at(0).toString()));
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--own-secrets-silently") == 0)
        return ownSecretsSilently(argc, argv);
    // A session bus of its own, so that the silent owner reaches no one else.
    if (!qEnvironmentVariableIsSet(privateBus)) {
        qputenv(privateBus, "1");
        std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        std::perror("dbus-run-session");
        return 1;
    }
    QApplication app(argc, argv);
    TestMainWindowCredentials test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainwindow_credentials.moc"
