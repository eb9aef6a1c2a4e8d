// A start against a credential store that never answers: a D-Bus name owned by a process that is
// stopped, on a private session bus. The hotspot and the MQTT connection, which wait for their
// passwords, come up within one read bound, and the passwords that could not be read are told once.
#include "tests/remote/fixturebroker.h"
#include "tests/remote/mqtttesttools.h"

#include "app/mainwindow.h"
#include "app/settings/credentialstore.h"
#include "app/settings/settingsstore.h"
#include "connectivity/wifitabform.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "remote/mqtttabform.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QStatusBar>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cstdio>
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

} // namespace

class TestMainWindowCredentials : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void silentStoreCostsOneBound();

private:
    QProcess owner;
    int port = 0;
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
