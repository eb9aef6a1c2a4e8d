// The real program ends in order, and within a bounded time, on the system's close request.

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>

class TestShutdown : public QObject
{
    Q_OBJECT

private slots:
    void closeRequestEndsProgram_data();
    void closeRequestEndsProgram();
};

void TestShutdown::closeRequestEndsProgram_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestShutdown::closeRequestEndsProgram()
{
    QFETCH(int, signalNumber);
    QProcess vespera;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VESPERA_REFUSAL_TIMEOUT_S"), QStringLiteral("0"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vespera.app.threads.warning=true"));
    vespera.setProcessEnvironment(env);
    vespera.start(QStringLiteral(VESPERA_TEST_BIN_DIR "/Vespera"), {});
    QVERIFY(vespera.waitForStarted(5000));
    // Running after start-up: the window is built and every worker thread is up.
    QVERIFY2(!vespera.waitForFinished(3000), vespera.readAllStandardError().constData());

    QElapsedTimer elapsed;
    elapsed.start();
    ::kill(static_cast<pid_t>(vespera.processId()), signalNumber);
    QVERIFY(vespera.waitForFinished(15000));
    QVERIFY2(elapsed.elapsed() < 15000, qPrintable(QString::number(elapsed.elapsed())));
    // Ended by its own shut-down, not by the signal.
    QCOMPARE(vespera.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vespera.exitCode(), 0);
    const QByteArray err = vespera.readAllStandardError();
    QVERIFY2(!err.contains("did not finish"), err.constData());
    QVERIFY2(!err.contains("Destroyed while thread"), err.constData());
}

QTEST_GUILESS_MAIN(TestShutdown)
#include "test_shutdown.moc"
