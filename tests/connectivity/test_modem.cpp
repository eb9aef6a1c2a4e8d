// The modem layer against the simulated modem: SMS in and out end to end, the event sink and
// its bridge, the data connection, the power cut and a modem that hangs.

#include "connectivity/connectionseventsink.h"
#include "connectivity/modemstate.h"
#include "connectivity/pdu.h"
#include "connectivity/sendsms.h"
#include "connectivity/slothandler.h"
#include "connectivity/wwan.h"
#include "platform/mbn/simulatedmodem.h"
#include "platform/station/stationstate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// Collects the bridge's signals in the GUI thread, queued as the main window receives them.
struct Received
{
    QStringList messages;
    QList<QPair<QString, QString>> commands; // sender, command
    QStringList closes;
    QList<bool> completes;
    QList<bool> connectivity;
    QList<QPair<QString, QString>> registrations;
    QList<int> strengths;
    int initialized = 0;
    QStringList numbers;

    void attach(SlotHandler *h, QObject *context)
    {
        QObject::connect(h, &SlotHandler::showMessage, context, [this](QString m) { messages << m; });
        QObject::connect(h, &SlotHandler::signalRemoteSMSReceived, context,
                         [this](QString s, QString c) { commands.append({s, c}); });
        QObject::connect(h, &SlotHandler::signalConnectionClose, context, [this](QString r) { closes << r; });
        QObject::connect(h, &SlotHandler::signalConnectionComplete, context, [this](bool c) { completes << c; });
        QObject::connect(h, &SlotHandler::signalConnectivityChanged, context, [this](bool o) { connectivity << o; });
        QObject::connect(h, &SlotHandler::signalRegistrationChanged, context,
                         [this](QString p, QString d) { registrations.append({p, d}); });
        QObject::connect(h, &SlotHandler::signalSignalStrengthChanged, context, [this](int s) { strengths << s; });
        QObject::connect(h, &SlotHandler::signalConnectionInitialized, context, [this] { ++initialized; });
        QObject::connect(h, &SlotHandler::signalSubscriberInformationChanged, context,
                         [this](QString n) { numbers << n; });
    }
};

// Reads the modem's own account of its connection at the moment a completion is told, on the
// modem's event thread, before anything else that thread does next.
class CompletionWitness : public mbn::EventSink
{
public:
    explicit CompletionWitness(QString root) : root(std::move(root)) {}
    QStringList seen() const
    {
        QMutexLocker lock(&mutex);
        return accounts;
    }
    void connectComplete(mbn::Interface *, quint32, mbn::Hr) override { note(); }
    void disconnectComplete(mbn::Interface *, quint32, mbn::Hr) override { note(); }
    void connectivityChanged(quint32) override {}
    void connectStateChange(mbn::Interface *) override {}
    void interfaceArrival(mbn::Interface *) override {}
    void interfaceRemoval(mbn::Interface *) override {}
    void readyStateChange(mbn::Interface *) override {}
    void subscriberInformationChange(mbn::Interface *) override {}
    void radioStateChange(mbn::Interface *) override {}
    void signalStateChange(mbn::Interface *) override {}
    void registerStateChange(mbn::Interface *) override {}
    void packetServiceStateChange(mbn::Interface *) override {}
    void smsSendComplete(mbn::Interface *, quint32, mbn::Hr) override {}
    void smsReadComplete(mbn::Interface *, const QList<mbn::StoredMessage> &, bool, quint32, mbn::Hr) override {}
    void smsDeleteComplete(mbn::Interface *, quint32, mbn::Hr) override {}
    void smsStatusChange(mbn::Interface *) override {}

private:
    void note()
    {
        const QString account = StationState(root).value("modem/connection").toString();
        QMutexLocker lock(&mutex);
        accounts << account;
    }
    const QString root;
    mutable QMutex mutex;
    QStringList accounts;
};

class TestModem : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void inboxFilesBecomeStoredDeliverPdus();
    void longInboxTextArrivesConcatenated();
    void storedMessagesWaitForTheModemHandling();
    void longSmsGoesOutAsTwoPdusThatGammuReads();
    void sendOutcomeIsReportedAndStoreRead();
    void badPduInBatchIsKeptAndOthersHandled();
    void unreadablePdusAreLoggedBeforeDeletion();
    void sendWithoutModem();
    void unpluggedDuringSendSaysModemNotAvailable();
    void connectAndDisconnectChangeInternetFlag();
    void refusedConnectIsNoConnection_data();
    void refusedConnectIsNoConnection();
    void secondDefaultProfileIsNotConnected();
    void heldConnectionAnswersKeepTheirOrder();
    void powerCutMakesModemDisappearAndReturn();
    void stateChangesReachTheBridge();
    void hungModemKeepsEventLoopAndTimesOut();
    void sendGivenUpIsNotSentLater();
    void connectivityIsToldForEveryRoad();
    void inboxFileIsTakenWhenItsWriterCloses();
    void connectivityMask_data();
    void connectivityMask();
    void bridgeSwapsSenderAndCommand();
    void signalAndDataClassTables_data();
    void signalAndDataClassTables();

private:
    void setState(const QString &key, const QVariant &value) { StationState(dir->path()).setValue(key, value); }
    QStringList outboxLines() const;
    // Whole at once, as the modem never sees half a message.
    void putInInbox(const QString &name, const QByteArray &content);

    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<SimulatedModem> modem;
    SlotHandler *handler = nullptr;
    std::shared_ptr<ConnectionsEventSink> sink;
    Received got;
};

void TestModem::init()
{
    dir = std::make_unique<QTemporaryDir>();
    got = Received();
    mbn::setCallTimeoutMs(10000);
    modem = std::make_shared<SimulatedModem>(dir->path(), 20, 0, 20);
    mbn::installService(modem);
    handler = new SlotHandler(this);
    got.attach(handler, this);
    sink = std::make_shared<ConnectionsEventSink>(handler);
    sink->deletePauseMs = 1;
    sink->startSmsHandling();
    QCOMPARE(modem->advise(sink), mbn::Ok);
}

void TestModem::cleanup()
{
    mbn::installService(nullptr);
    modem.reset();
    sink.reset();
    delete handler;
    handler = nullptr;
    dir.reset();
}

void TestModem::putInInbox(const QString &name, const QByteArray &content)
{
    QFile f(modem->inboxPath() + "/." + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), qint64(content.size()));
    f.close();
    QVERIFY(QFile::rename(f.fileName(), modem->inboxPath() + "/" + name));
}

QStringList TestModem::outboxLines() const
{
    QFile f(modem->outboxLogPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestModem::inboxFilesBecomeStoredDeliverPdus()
{
    // Nobody listens, so the stored messages stay to be looked at.
    modem->unadvise(sink);
    putInInbox("hello.txt", "+4917012345678\nStatus please\nsecond line\n");
    putInInbox("raw.pdu", SimulatedModem::deliverPdus("Provider", "Credit 5,20 EUR",
                                                      QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5)))
                              .first()
                              .toLatin1());

    QTRY_COMPARE_WITH_TIMEOUT(QDir(modem->storePath()).entryList(QDir::Files).size(), 2, 30000);
    QTRY_VERIFY(QDir(modem->inboxPath()).entryList(QDir::Files).isEmpty());

    QStringList texts, senders;
    for (const QString &name : QDir(modem->storePath()).entryList(QDir::Files)) {
        QFile f(modem->storePath() + "/" + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray hex = f.readAll().trimmed();
        PDU pdu(hex.constData());
        QVERIFY2(pdu.decode(), pdu.errorText.constData());
        texts << pdu.text();
        senders << QString::fromLatin1(pdu.number);
    }
    QVERIFY(texts.contains("Status please\nsecond line"));
    QVERIFY(senders.contains("4917012345678"));
    QVERIFY(texts.contains("Credit 5,20 EUR"));
    QVERIFY(senders.contains("Provider"));
}

void TestModem::longSmsGoesOutAsTwoPdusThatGammuReads()
{
    QString text;
    for (int i = 0; i < 161; ++i)
        text += QChar('a' + i % 26);
    sendSms("+491701112223", text, "+491710760000");
    QTRY_COMPARE_WITH_TIMEOUT(outboxLines().size(), 2, 30000);

    const QString script = QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/connectivity/gammu_pdu.py");
    QProcess probe;
    probe.start("/usr/bin/python3", {"-c", "import gammu"});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        QSKIP("python3-gammu cannot be imported");

    const QStringList lines = outboxLines();
    const QStringList expected{text.left(160), text.mid(160)};
    for (int i = 0; i < 2; ++i) {
        const QStringList columns = lines[i].split('\t');
        QCOMPARE(columns.size(), 5);
        QProcess p;
        p.start("/usr/bin/python3", {script, "decode", columns[4]});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QJsonObject read = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QCOMPARE(read.value("type").toString(), QString("Submit"));
        QCOMPARE(read.value("number").toString(), QString("+491701112223"));
        QCOMPARE(read.value("smsc").toString(), QString("+491710760000"));
        QCOMPARE(read.value("text").toString(), expected[i]);
        QCOMPARE(columns[3], expected[i]); // the log a person reads shows the decoded text
    }
}

// A text typed into the inbox as a person would: blanks in the number, longer than one SMS.
void TestModem::longInboxTextArrivesConcatenated()
{
    modem->unadvise(sink);
    QString body;
    for (int i = 0; i < 190; ++i)
        body += i % 40 == 39 ? QString::fromUtf8("€") : QString(QChar('a' + i % 26));
    body += QString::fromUtf8(" Grüße");
    putInInbox("long.txt", "+49 151 9988 7766\n" + body.toUtf8() + "\n");
    QTRY_COMPARE_WITH_TIMEOUT(QDir(modem->storePath()).entryList(QDir::Files).size(), 2, 30000);
    QTRY_VERIFY(QDir(modem->inboxPath()).entryList(QDir::Files).isEmpty());

    QProcess probe;
    probe.start("/usr/bin/python3", {"-c", "import gammu"});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        QSKIP("python3-gammu cannot be imported");
    const QString script = QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/connectivity/gammu_pdu.py");
    QString joined;
    QSet<int> references;
    const QStringList names = QDir(modem->storePath()).entryList(QDir::Files, QDir::Name);
    for (int i = 0; i < names.size(); ++i) {
        QFile f(modem->storePath() + "/" + names[i]);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString hex = QString::fromLatin1(f.readAll().trimmed());
        QProcess p;
        p.start("/usr/bin/python3", {script, "decode", hex});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QJsonObject read = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QCOMPARE(read.value("type").toString(), QString("Deliver"));
        QCOMPARE(read.value("number").toString(), QString("+4915199887766"));
        const QJsonObject udh = read.value("udh").toObject();
        QCOMPARE(udh.value("type").toString(), QString("ConcatenatedMessages"));
        QCOMPARE(udh.value("part").toInt(), i + 1);
        QCOMPARE(udh.value("parts").toInt(), 2);
        references << udh.value("id").toInt();
        joined += read.value("text").toString();

        PDU ours(hex.toLatin1().constData()); // our decoder reads the same part
        QVERIFY2(ours.decode(), ours.errorText.constData());
        QVERIFY(ours.withUdh);
        QCOMPARE(ours.text(), read.value("text").toString());
    }
    QCOMPARE(references.size(), 1);
    QCOMPARE(joined, body);
}

void TestModem::storedMessagesWaitForTheModemHandling()
{
    // The sink of a window whose modem handling has not started: nothing would receive a command.
    modem->unadvise(sink);
    auto early = std::make_shared<ConnectionsEventSink>(handler);
    early->deletePauseMs = 1;
    QCOMPARE(modem->advise(early), mbn::Ok);
    auto deliver = [this](const QString &name, const QByteArray &content) {
        QFile in(modem->inboxPath() + "/" + name);
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(content);
    };
    deliver("first.txt", "+4915199887766\nreboot");
    QTRY_COMPARE_WITH_TIMEOUT(QDir(modem->storePath()).entryList(QDir::Files).size(), 1, 30000);
    QTest::qWait(300);
    QVERIFY(got.commands.isEmpty());
    QCOMPARE(QDir(modem->storePath()).entryList(QDir::Files).size(), 1);

    // Once it runs, the waiting message is read with the next one, and neither is lost.
    early->startSmsHandling();
    deliver("second.txt", "+4915199887766\nshutdown");
    QTRY_COMPARE_WITH_TIMEOUT(got.commands.size(), 2, 30000);
    QStringList texts{got.commands[0].second, got.commands[1].second};
    texts.sort();
    QCOMPARE(texts, QStringList({"reboot", "shutdown"}));
    QTRY_VERIFY(QDir(modem->storePath()).entryList(QDir::Files).isEmpty());
    modem->unadvise(early);
}

void TestModem::sendOutcomeIsReportedAndStoreRead()
{
    // A new message is read as soon as the modem has stored it, and handed on once.
    QFile in(modem->inboxPath() + "/cmd.txt");
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write("+4915199887766\nreboot");
    in.close();
    QTRY_COMPARE_WITH_TIMEOUT(got.commands.size(), 1, 30000);
    QCOMPARE(got.commands[0].first, QString("4915199887766"));
    QCOMPARE(got.commands[0].second, QString("reboot"));
    QTRY_VERIFY(QDir(modem->storePath()).entryList(QDir::Files).isEmpty());

    // A message already in the store (put there behind the modem's back) is read after a
    // completed send.
    QFile stored(modem->storePath() + "/007.pdu");
    QVERIFY(stored.open(QIODevice::WriteOnly));
    stored.write(SimulatedModem::deliverPdus("+4915199887766", "shutdown", QDateTime::currentDateTime()).first().toLatin1());
    stored.close();
    QVERIFY(sendSmsPart("+4915100000000", "ok", ""));
    QTRY_VERIFY_WITH_TIMEOUT(got.messages.contains("SMS successfully sent"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(got.commands.size(), 2, 30000);
    QCOMPARE(got.commands[1].second, QString("shutdown"));
    QTRY_VERIFY(QDir(modem->storePath()).entryList(QDir::Files).isEmpty());
    QTest::qWait(300);
    QCOMPARE(got.commands.size(), 2);

    // Not registered: the modem accepts the PDU and the outcome says why it did not go out.
    setState("modem/registration", "searching");
    got.messages.clear();
    QVERIFY(sendSmsPart("+4915100000000", "later", ""));
    QTRY_VERIFY_WITH_TIMEOUT(got.messages.contains("SMS could not be sent - Device not registered"), 30000);
    QCOMPARE(outboxLines().size(), 1);
}

void TestModem::badPduInBatchIsKeptAndOthersHandled()
{
    PDU submit; // a sent message cannot be read as a received one
    submit.setMessage("not for us");
    submit.setNumber("4912345");
    submit.encode();
    const QStringList pdus{
        SimulatedModem::deliverPdus("+491111", "first", QDateTime::currentDateTime()).first(),
        QString::fromLatin1(submit.pdu),
        SimulatedModem::deliverPdus("+493333", "third", QDateTime::currentDateTime()).first(),
    };
    for (int i = 0; i < 3; ++i) {
        QFile f(modem->storePath() + QString("/%1.pdu").arg(i + 1, 3, 10, QChar('0')));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(pdus[i].toLatin1());
    }
    QVERIFY(sendSmsPart("+4915100000000", "trigger", ""));
    QTRY_COMPARE_WITH_TIMEOUT(got.commands.size(), 2, 30000);
    QCOMPARE(got.commands[0], qMakePair(QString("491111"), QString("first")));
    QCOMPARE(got.commands[1], qMakePair(QString("493333"), QString("third")));
    QTRY_VERIFY(QDir(modem->storePath()).entryList(QDir::Files).isEmpty());
    bool kept = false;
    for (const QString &m : qAsConst(got.messages))
        kept = kept || (m.contains("This is a sent message") && m.contains(pdus[1]));
    QVERIFY2(kept, qPrintable(got.messages.join(" | ")));
}

void TestModem::unreadablePdusAreLoggedBeforeDeletion()
{
    const QList<QPair<QString, QByteArray>> files{{"empty.pdu", ""}, {"binary.pdu", QByteArray("\x01\x02\xFF\x1B[2Jjunk", 10)}};
    for (const auto &file : files)
        putInInbox(file.first, file.second);
    const auto unread = [this] {
        QStringList lines;
        for (const QString &m : qAsConst(got.messages)) {
            if (m.startsWith("SMS could not be read"))
                lines << m;
        }
        return lines;
    };
    QTRY_COMPARE_WITH_TIMEOUT(unread().size(), 2, 30000);
    QTRY_VERIFY(QDir(modem->storePath()).entryList(QDir::Files).isEmpty());
    QVERIFY2(unread().filter("empty PDU").size() == 1, qPrintable(unread().join(" | ")));
    for (const QString &line : unread()) {
        for (const QChar c : line)
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7F, qPrintable(line));
    }
}

void TestModem::sendWithoutModem()
{
    setState("modem/present", false);
    QVERIFY(!sendSmsPart("+4915100000000", "nobody", ""));
    // Every part of a longer SMS is reported to the caller with its receiver, none silently lost.
    const SmsSendOutcome outcome = sendSms("+4915100000000", QString(330, QChar('x')), "");
    QCOMPARE(outcome.parts.size(), 3);
    QCOMPARE(outcome.unsentParts(), 3);
    QVERIFY(!outcome.allHandedOver());
    const QStringList texts = outcome.unsentTexts();
    QCOMPARE(texts.size(), 3);
    QVERIFY2(texts[2].startsWith("SMS part 3/3 to +4915100000000 not sent: Modem not available"), qPrintable(texts[2]));
    // A requester's number as the network gives it, without its "+", is shown as every SMS line shows it.
    const QStringList bare = sendSms("4915100000000", "x", "").unsentTexts();
    QCOMPARE(bare.size(), 1);
    QVERIFY2(bare[0].startsWith("SMS part 1/1 to +4915100000000 not sent: "), qPrintable(bare[0]));
    mbn::installService(nullptr);
    QTest::ignoreMessage(QtCriticalMsg, "Failed to create MbnInterfaceManager");
    QVERIFY(!sendSmsPart("+4915100000000", "nobody", ""));
    QVERIFY(outboxLines().isEmpty());
}

void TestModem::unpluggedDuringSendSaysModemNotAvailable()
{
    // A modem slow to complete, unplugged while the SMS is under way.
    modem->unadvise(sink);
    modem = std::make_shared<SimulatedModem>(dir->path(), 20, 0, 1500);
    mbn::installService(modem);
    QCOMPARE(modem->advise(sink), mbn::Ok);
    QVERIFY(sendSmsPart("+4915100000000", "gone", ""));
    setState("modem/present", false);
    QTRY_VERIFY_WITH_TIMEOUT(got.messages.contains("SMS could not be sent - Modem not available"), 30000);
    QVERIFY(outboxLines().isEmpty());
}

void TestModem::connectAndDisconnectChangeInternetFlag()
{
    auto manager = mbn::InterfaceManager::create();
    QVERIFY(manager);
    bool online = true;
    QCOMPARE(manager->isConnectedToInternet(online), mbn::Ok);
    QVERIFY(!online);
    // Whoever hears a completion and looks at the modem finds the modem in the state told.
    const auto witness = std::make_shared<CompletionWitness>(dir->path());
    QCOMPARE(modem->advise(witness), mbn::Ok);
    const auto unadvise = qScopeGuard([&] { modem->unadvise(witness); });

    connectWWAN();
    QTRY_COMPARE_WITH_TIMEOUT(got.completes, QList<bool>{true}, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(got.connectivity, QList<bool>{true}, 30000);
    QCOMPARE(wwanConnectionState(), 1);
    QCOMPARE(manager->isConnectedToInternet(online), mbn::Ok);
    QVERIFY(online);
    QCOMPARE(StationState(dir->path()).value("modem/connection").toString(), QString("connected"));

    disconnectWWAN();
    QTRY_COMPARE_WITH_TIMEOUT(got.completes, (QList<bool>{true, false}), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(got.connectivity, (QList<bool>{true, false}), 30000);
    QCOMPARE(wwanConnectionState(), 3);
    QCOMPARE(witness->seen(), (QStringList{"connected", "disconnected"}));
}

// Refused by the network, or because the station file is held empty by an edit that does not
// land (the modem could not show the connection there).
void TestModem::refusedConnectIsNoConnection_data()
{
    QTest::addColumn<bool>("stationHeldEmpty");
    QTest::newRow("registration denied") << false;
    QTest::newRow("station file held empty") << true;
}

void TestModem::refusedConnectIsNoConnection()
{
    QFETCH(bool, stationHeldEmpty);
    QFile file(StationState(dir->path()).filePath());
    QByteArray content;
    if (stationHeldEmpty) {
        QTRY_VERIFY(file.exists()); // the modem's first look writes its connection
        QVERIFY(file.open(QIODevice::ReadWrite));
        content = file.readAll();
        QVERIFY(file.resize(0));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot write modem/connection=connected to "));
    } else {
        setState("modem/registration", "denied");
    }
    connectWWAN();
    QTRY_COMPARE_WITH_TIMEOUT(got.completes, QList<bool>{false}, 6000 + StationState::EditLandingWaitMs);
    QCOMPARE(wwanConnectionState(), 3);
    if (stationHeldEmpty) {
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(content), content.size());
        QVERIFY(file.flush());
        QCOMPARE(StationState(dir->path()).value("modem/connection").toString(), QString("disconnected"));
    }
}

void TestModem::secondDefaultProfileIsNotConnected()
{
    setState("modem/defaultProfiles", 2);
    connectWWAN();
    QTRY_COMPARE_WITH_TIMEOUT(got.completes.size(), 1, 30000);
    QTest::qWait(300); // a second request would complete 20 ms after the first
    QCOMPARE(got.completes.size(), 1);
}

// A network slow to connect: the requests are answered only once the hold ends, in their order.
void TestModem::heldConnectionAnswersKeepTheirOrder()
{
    setState("modem/holdConnection", true);
    connectWWAN();
    disconnectWWAN();
    // Asked after both requests, answered after them when nothing is held.
    QVERIFY(sendSmsPart("+4915100000000", "marker", ""));
    QTRY_VERIFY_WITH_TIMEOUT(got.messages.contains("SMS successfully sent"), 6000);
    QVERIFY(got.completes.isEmpty());
    QCOMPARE(wwanConnectionState(), 3);

    setState("modem/holdConnection", false);
    QTRY_COMPARE_WITH_TIMEOUT(got.completes, (QList<bool>{true, false}), 6000);
    QCOMPARE(wwanConnectionState(), 3);
    QCOMPARE(StationState(dir->path()).value("modem/connection").toString(), QString("disconnected"));
}

void TestModem::powerCutMakesModemDisappearAndReturn()
{
    QTRY_VERIFY(got.closes.isEmpty());
    QTest::qWait(100); // the first look at the state reports nothing
    // A pulse too short to be seen as "off": the counter of the simulated IO-Warrior tells it.
    setState("outputs/modemPowerCycles", 1);
    QTRY_COMPARE_WITH_TIMEOUT(got.closes, QStringList{"Modem not available"}, 30000);
    // With a boot time of 0 it is back at once, and reports itself as a new modem does.
    QTRY_VERIFY_WITH_TIMEOUT(got.initialized >= 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!got.registrations.isEmpty(), 30000);
    QCOMPARE(got.registrations.last(), qMakePair(QString("Vespera Mobile"), QString("LTE")));

    // Supply off: gone until it comes back.
    setState("outputs/modemPower", "off");
    QTRY_COMPARE_WITH_TIMEOUT(got.closes.size(), 2, 30000);
    auto manager = mbn::InterfaceManager::create();
    QList<mbn::InterfaceHandle> interfaces;
    QCOMPARE(manager->getInterfaces(interfaces), mbn::Ok);
    QVERIFY(interfaces.isEmpty());
    setState("outputs/modemPower", "on");
    QTRY_COMPARE_WITH_TIMEOUT(got.initialized, 2, 30000);
    QCOMPARE(manager->getInterfaces(interfaces), mbn::Ok);
    QCOMPARE(interfaces.size(), 1);
}

void TestModem::stateChangesReachTheBridge()
{
    QTest::qWait(100);
    setState("modem/signal", 16);
    QTRY_VERIFY_WITH_TIMEOUT(got.strengths.contains(51), 30000);
    setState("modem/sim", "locked");
    QTRY_VERIFY_WITH_TIMEOUT(got.closes.contains("SIM locked"), 30000);
    setState("modem/sim", "present");
    setState("modem/account", "inactive");
    QTRY_VERIFY_WITH_TIMEOUT(got.closes.contains("SIM account not active"), 30000);
    setState("modem/account", "active");
    setState("modem/number", "+4916099999");
    QTRY_VERIFY_WITH_TIMEOUT(got.numbers.contains("+4916099999"), 30000);
    setState("modem/registration", "searching");
    QTRY_VERIFY_WITH_TIMEOUT(got.registrations.contains(qMakePair(QString(), QString())), 30000);
    // One look at the modem may see several of these changes at once, and tell its ready state
    // after the others: it is waited for as they are.
    QTRY_VERIFY_WITH_TIMEOUT(got.initialized >= 1, 30000);
}

void TestModem::hungModemKeepsEventLoopAndTimesOut()
{
    // A long wait, so that a busy machine's own pauses stay well below half of it.
    mbn::setCallTimeoutMs(5000);
    setState("modem/hang", true);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = qMax(longestGap, now - last);
        last = now;
    });
    probe.start(20);
    auto manager = mbn::InterfaceManager::create();
    QList<mbn::InterfaceHandle> interfaces;
    QCOMPARE(manager->getInterfaces(interfaces), mbn::TimedOut);
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= 4900 && took < 20000, qPrintable(QString::number(took)));
    // The event loop ran through the wait: no pause near the length of the wait itself (the
    // stretch after the last tick counts too).
    longestGap = qMax(longestGap, took - last);
    QVERIFY2(longestGap * 2 < took,
             qPrintable(QString("event loop stood still for %1 ms of %2 ms").arg(longestGap).arg(took)));
    mbn::setCallTimeoutMs(1500);
    QCOMPARE(wwanConnectionState(), 0);
    QString why;
    QVERIFY(!sendSmsPart("+4915100000000", "stuck", "", &why));
    QCOMPARE(why, QString("time-out: the modem did not answer within 1.5 s"));
    setState("modem/hang", false);
    QCOMPARE(manager->getInterfaces(interfaces), mbn::Ok);
    QCOMPARE(interfaces.size(), 1);
}

// A send whose caller gave up waiting is not sent when the modem answers again: the caller has
// told it as not sent, and a retry would make it a duplicate.
void TestModem::sendGivenUpIsNotSentLater()
{
    mbn::setCallTimeoutMs(500);
    QList<std::shared_ptr<mbn::Interface>> found;
    QCOMPARE(modem->getInterfaces(found), mbn::Ok);
    QCOMPARE(found.size(), 1);
    mbn::InterfaceHandle iface(found.first());
    PDU pdu;
    pdu.setAlphabet(-1);
    pdu.setText("given up");
    pdu.setNumber("4915100000000");
    pdu.setSMSC("");
    pdu.encode();
    setState("modem/hang", true);
    quint32 request = 0;
    QCOMPARE(iface.smsSendPdu(QString::fromLatin1(pdu.pdu), quint32(pdu.length), request), mbn::TimedOut);
    setState("modem/hang", false);

    QVERIFY(sendSmsPart("+4915100000000", "sent later", ""));
    QTRY_COMPARE_WITH_TIMEOUT(outboxLines().size(), 1, 30000);
    QTest::qWait(1000);
    const QStringList lines = outboxLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().split('\t').value(3), QString("sent later"));
}

// The network list tells of each road to the internet that comes or goes, the LAN's and the
// modem's, though the whole stays online.
void TestModem::connectivityIsToldForEveryRoad()
{
    QTest::qWait(100); // the modem's first look: what changes from then on is told
    setState("network/lan", true);
    QTRY_COMPARE_WITH_TIMEOUT(got.connectivity, QList<bool>{true}, 30000);
    connectWWAN();
    QTRY_COMPARE_WITH_TIMEOUT(got.completes, QList<bool>{true}, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(got.connectivity, (QList<bool>{true, true}), 30000);
    setState("network/lan", false);
    QTRY_COMPARE_WITH_TIMEOUT(got.connectivity, (QList<bool>{true, true, true}), 30000);
    disconnectWWAN();
    QTRY_COMPARE_WITH_TIMEOUT(got.connectivity, (QList<bool>{true, true, true, false}), 30000);
}

// An inbox file is a message only when its writer has closed it.
void TestModem::inboxFileIsTakenWhenItsWriterCloses()
{
    // Nobody listens, so the stored message stays to be looked at.
    modem->unadvise(sink);
    QFile f(modem->inboxPath() + "/slow.txt");
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write("+4917012345678\nfirst half") > 0);
    QVERIFY(f.flush());
    QTest::qWait(400); // twenty looks of the modem
    QVERIFY(QDir(modem->storePath()).entryList(QDir::Files).isEmpty());
    QVERIFY(f.exists());
    QVERIFY(f.write(", second half") > 0);
    f.close();
    QTRY_COMPARE_WITH_TIMEOUT(QDir(modem->storePath()).entryList(QDir::Files).size(), 1, 30000);
    QTRY_VERIFY(!f.exists());
    QFile stored(modem->storePath() + "/" + QDir(modem->storePath()).entryList(QDir::Files).first());
    QVERIFY(stored.open(QIODevice::ReadOnly));
    PDU read(stored.readAll().trimmed().constData());
    QVERIFY2(read.decode(), read.errorText.constData());
    QCOMPARE(read.text(), QString("first half, second half"));
}

void TestModem::connectivityMask_data()
{
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<bool>("online");
    QTest::newRow("ipv4 internet") << quint32(0x40) << true;
    QTest::newRow("ipv6 internet") << quint32(0x400) << true;
    QTest::newRow("ipv4 local only") << quint32(0x20) << false;
    QTest::newRow("both local") << quint32(0x220) << false;
}

void TestModem::connectivityMask()
{
    QFETCH(quint32, mask);
    QFETCH(bool, online);
    sink->connectivityChanged(mask);
    QTRY_COMPARE(got.connectivity, QList<bool>{online});
}

void TestModem::bridgeSwapsSenderAndCommand()
{
    handler->emitRemoteSmsReceived("status", "+49170");
    QTRY_COMPARE(got.commands.size(), 1);
    QCOMPARE(got.commands[0], qMakePair(QString("+49170"), QString("status")));
    QCOMPARE(ConnectionsEventSink::smsSendResultText(mbn::SmsGenericFailure),
             QString("SMS could not be sent - Generic failure (Check account balance)"));
    QCOMPARE(ConnectionsEventSink::smsSendResultText(1), QString("SMS could not be sent - Unknown error"));
}

void TestModem::signalAndDataClassTables_data()
{
    QTest::addColumn<quint32>("value");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("picture");
    QTest::newRow("31") << 31u << 100 << ":/images/quality5.png";
    QTest::newRow("16") << 16u << 51 << ":/images/quality3.png";
    QTest::newRow("6") << 6u << 19 << ":/images/quality1.png";
    QTest::newRow("7") << 7u << 22 << ":/images/quality2.png";
    QTest::newRow("99") << 99u << 0 << ":/images/quality0.png";
}

void TestModem::signalAndDataClassTables()
{
    QFETCH(quint32, value);
    QFETCH(int, percent);
    QFETCH(QString, picture);
    QCOMPARE(modemstate::signalPercent(value), percent);
    QCOMPARE(modemstate::signalPicture(percent), picture);
    QCOMPARE(modemstate::signalPicture(101), QString(":/images/quality0.png"));
    QCOMPARE(modemstate::signalPicture(80), QString(":/images/quality5.png"));
    QCOMPARE(modemstate::signalPicture(79), QString(":/images/quality4.png"));
    QCOMPARE(modemstate::dataClassName(0x80000000u), QString("HSPA"));
    QCOMPARE(modemstate::dataClassLook("HSPA").letter, QString("H"));
    QCOMPARE(modemstate::dataClassName(40), QString());
    QCOMPARE(modemstate::dataClassLook(QString()).code, QString());
    QCOMPARE(modemstate::dataClassLook("UMTS").code, QString("3G"));
    QCOMPARE(modemstate::dataClassLook("LTE").tooltip, QString("Cellular Data Connection: LTE"));
    // Each lookup has its own order: a text holding two names takes the earlier one.
    QCOMPARE(modemstate::dataClassLook("GPRS LTE").code, QString("G"));
    QCOMPARE(modemstate::letterForRegistration("GPRS LTE").code, QString("4G"));
    QCOMPARE(modemstate::letterForCode("4G").letter, QString("4G"));
    QCOMPARE(modemstate::letterForCode("G").letter, QString("G"));
    QCOMPARE(modemstate::letterForCode("EDGE").letter, QString("E"));
    QCOMPARE(modemstate::letterForCode("HSPA").letter, QString("H"));
    QCOMPARE(modemstate::letterForCode("x").code, QString());
}

QTEST_GUILESS_MAIN(TestModem)
#include "test_modem.moc"
