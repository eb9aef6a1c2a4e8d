// The server fixtures: each one has written its connection facts and answers on its port.
#include <QFile>
#include <QTcpSocket>
#include <QtTest>

// The test function runs once per data row, so a server that does not answer fails under its own
// row name and the other rows still run.
class TestServices : public QObject
{
    Q_OBJECT

private slots:
    void serverAnswers_data();
    void serverAnswers();
};

// A file that cannot be opened gives an empty map. The port then reads as 0, and the test stops at
// its port check before any connection is tried.
static QMap<QString, QString> readEnv(const QString &service)
{
    QMap<QString, QString> values;
    QFile f(qEnvironmentVariable("VESPERA_SERVICES_DIR") + QLatin1Char('/') + service + QStringLiteral(".env"));
    if (!f.open(QIODevice::ReadOnly))
        return values;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // Only the first '=' splits, so "A=b=c" gives key "A" and value "b=c". Lines without '='
        // (-1) or with nothing before it (0) are skipped.
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

void TestServices::serverAnswers_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("portKey");
    QTest::addColumn<QByteArray>("greeting");
    // The empty greeting selects the branch in which the client has to speak first.
    QTest::newRow("mqtt") << "mosquitto" << "MQTT_PORT" << QByteArray();
    QTest::newRow("mysql") << "mariadb" << "MYSQL_PORT" << QByteArray("mysql_native_password");
    QTest::newRow("smtp") << "smtp" << "SMTP_PORT" << QByteArray("220 ");
}

void TestServices::serverAnswers()
{
    QFETCH(QString, service);
    QFETCH(QString, portKey);
    QFETCH(QByteArray, greeting);
    const auto env = readEnv(service);
    const int port = env.value(portKey).toInt();
    QVERIFY2(port > 0, qPrintable(service));

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    QVERIFY(socket.waitForConnected(5000));
    if (greeting.isEmpty()) {
        // MQTT speaks only after a CONNECT: send one (protocol 4) and expect CONNACK.
        const QByteArray connect = QByteArray::fromHex("100c00044d5154540402003c0000");
        socket.write(connect);
        QVERIFY(socket.waitForReadyRead(5000));
        QCOMPARE(static_cast<quint8>(socket.read(1).at(0)), quint8(0x20));
    } else {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        // A greeting may arrive in pieces, so they are collected before the search. The loop also
        // ends after 5 s, or at the first full second without data.
        while (!got.contains(greeting) && t.elapsed() < 5000 && socket.waitForReadyRead(1000))
            got += socket.readAll();
        QVERIFY2(got.contains(greeting), got.constData());
    }
}

QTEST_GUILESS_MAIN(TestServices)
#include "test_services.moc"
