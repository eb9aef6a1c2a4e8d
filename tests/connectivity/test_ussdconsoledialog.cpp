// The USSD console dialog driven by keys: its form, the syntax check, answers and errors in
// their colours, and closing while a request still runs.
#include "connectivity/qconsole.h"
#include "connectivity/ussdconsoledialog.h"
#include "connectivity/ussdrequest.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTextBlock>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Types USSD codes into the console dialog with simulated keys and checks the outcome by two
// routes: the ussdReply signal, caught by a spy, and the text and colour left in the console's
// document. Before each test init() resets the shared ground: the answer table with two known
// codes, an emptied station state and a ten-second request time-out. Tests then use setState() to
// make the modem search, vanish or hang. Requests run in ussdRequestPool(), apart from the dialog,
// so tests wait for a reply with a time limit, and the hanging ones also wait for the pool to
// drain.
const QString invalid = QStringLiteral("Invalid USSD Command Syntax");

// The colour in which the last block holding text was printed, and that text.
QPair<QString, QColor> lastOutput(QConsole *console)
{
    // The search starts at the end because a new prompt follows each answer. A typed line such as
    // ">*100#" is not the bare prompt, so if nothing was printed after it, that line is returned
    // and the caller's comparison fails.
    for (QTextBlock b = console->document()->lastBlock(); b.isValid(); b = b.previous()) {
        const QString text = b.text();
        if (text.isEmpty() || text == console->prompt())
            continue;
        QTextCursor c(b);
        // charFormat() tells the format of the character before the cursor, so the cursor first
        // steps over one character of the block.
        c.movePosition(QTextCursor::NextCharacter);
        return {text, c.charFormat().foreground().color()};
    }
    return {};
}

} // namespace

// Qt Test runs the private slots in declaration order and calls init() before each test function
// and each data row. commands_data() is no test of its own but fills the rows for commands().
class TestUssdConsoleDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void form();
    void commands_data();
    void commands();
    void errorReply();
    void closeWhileRequestRuns();
    void enterWhileBusyKeepsTheDialog();

private:
    void setState(const QString &key, const QVariant &value) { StationState().setValue(key, value); }
};

void TestUssdConsoleDialog::init()
{
    // Two tests lower this time-out for the whole process, so it has to be set again before each
    // test.
    qputenv("VESPERA_USSD_TIMEOUT_MS", "10000");
    QVERIFY(QDir().mkpath(StationRoot::path() + QStringLiteral("/modem")));
    // A key left by an earlier test, such as ussd/mode set to "hang", would otherwise decide the
    // next one.
    QVERIFY(StationState().remove());
    QFile table(StationRoot::ussdAnswerTableFile());
    QVERIFY(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A tab parts the code from its answer, one pair to a line. The file is closed on return,
    // before a test creates its dialog.
    table.write("*100#\tYour credit is 12,50 EUR\n*106*2#\tData: 1,2 GB left\n");
}

void TestUssdConsoleDialog::form()
{
    QWidget parent;
    UssdConsoleDialog dialog(&parent);
    QCOMPARE(dialog.parentWidget(), &parent);
    QCOMPARE(dialog.objectName(), QStringLiteral("UssdConsoleDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("USSD Console"));
    QCOMPARE(dialog.size(), QSize(500, 300));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    auto *box = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(box);
    QCOMPARE(box->standardButtons(), QDialogButtonBox::StandardButtons(QDialogButtonBox::Close));

    auto *console = dialog.findChild<QConsole *>();
    QVERIFY(console);
    auto *inner = dialog.findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
    QVERIFY(inner);
    QCOMPARE(inner->indexOf(console), 0);
    QCOMPARE(console->prompt(), QStringLiteral(">"));
    QCOMPARE(console->document()->lastBlock().text(), QStringLiteral(">"));
    QCOMPARE(console->palette().color(QPalette::Base), QColor(Qt::black));
    QCOMPARE(console->toolTip(),
             QStringLiteral("GSM-USSD codes are service and control commands in the GSM\n"
                            "mobile telephone network that consist of a sequence of digits,\n"
                            "double crosses (#) and stars (*)."));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), console);

    // Commands are typed in white on black; Close rejects.
    QCOMPARE(console->palette().color(QPalette::Text), QColor(Qt::white));
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    box->button(QDialogButtonBox::Close)->click();
    QCOMPARE(rejected.count(), 1);
}

void TestUssdConsoleDialog::commands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("sent");

    QTest::newRow("credit") << "*100#"
                            << "Your credit is 12,50 EUR" << true;
    QTest::newRow("star digits star digits hash") << "*106*2#"
                                                  << "Data: 1,2 GB left" << true;
    QTest::newRow("two stars") << "**21*123#"
                               << "USSD-Error - No response message" << true;
    QTest::newRow("star hash") << "*#06#"
                               << "USSD-Error - No response message" << true;
    QTest::newRow("no leading star or hash") << "100#" << invalid << false;
    QTest::newRow("no closing hash") << "*100" << invalid << false;
    // One further star-digits group is accepted, as in "*106*2#" above; the second one here makes
    // the code invalid.
    QTest::newRow("second star-digits group") << "*100*1*2#" << invalid << false;
    QTest::newRow("space inside") << "*10 0#" << invalid << false;
    QTest::newRow("leading space") << " *100#" << invalid << false;
    QTest::newRow("trailing space") << "*100# " << invalid << false;
    QTest::newRow("letters") << "*abc#" << invalid << false;
    QTest::newRow("empty") << "" << invalid << false;
}

void TestUssdConsoleDialog::commands()
{
    QFETCH(QString, command);
    QFETCH(QString, expected);
    QFETCH(bool, sent);

    UssdConsoleDialog dialog;
    auto *console = dialog.findChild<QConsole *>();
    QSignalSpy replies(&dialog, &UssdConsoleDialog::ussdReply);
    QTest::keyClicks(console, command);
    QTest::keyClick(console, Qt::Key_Return);
    if (!sent) {
        // Refused at once, before anything could go to the pool and come back.
        QCOMPARE(replies.count(), 1);
    } else {
        QCOMPARE(replies.count(), 0);
        QVERIFY(console->isBusy());
        // The limit is three times the ten-second request time-out, so a request that times out
        // still shows up as a wrong text and not as a missing reply.
        QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 1, 30000);
    }
    const bool error = expected.startsWith(QLatin1String("USSD-Error")) || expected == invalid;
    QCOMPARE(replies.at(0).at(0).toString(), expected);
    // The second argument of the signal tells the kind of reply: 0 goes with both sorts of error,
    // 2 with an answer from the table.
    QCOMPARE(replies.at(0).at(1).toInt(), error ? 0 : 2);
    const QPair<QString, QColor> shown = lastOutput(console);
    QCOMPARE(shown.first, expected);
    QCOMPARE(shown.second, error ? QColor(Qt::red) : QColor(Qt::green));
    // The prompt is back for the next code.
    QVERIFY(!console->isBusy());
    QCOMPARE(console->document()->lastBlock().text(), QStringLiteral(">"));
    // The code enters the history exactly as typed, even when it was refused, had blanks around it
    // or was empty.
    QCOMPARE(console->history(), QStringList{command});
}

void TestUssdConsoleDialog::errorReply()
{
    UssdConsoleDialog dialog;
    auto *console = dialog.findChild<QConsole *>();
    QSignalSpy replies(&dialog, &UssdConsoleDialog::ussdReply);
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("modem/registration"), QStringLiteral("USSD-Error - Searching Network")},
        {QStringLiteral("modem/present"), QStringLiteral("USSD-Error - No network account ID found")},
    };
    for (const auto &c : cases) {
        // Both cases run with the modem searching. In the second the modem is missing as well, so
        // its message shows that absence is reported before the search for a network.
        setState(QStringLiteral("modem/registration"), QStringLiteral("searching"));
        if (c.first == QLatin1String("modem/present"))
            setState(QStringLiteral("modem/present"), false);
        replies.clear();
        QTest::keyClicks(console, QStringLiteral("*100#"));
        QTest::keyClick(console, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 1, 30000);
        const QPair<QString, QColor> shown = lastOutput(console);
        QCOMPARE(shown.first, c.second);
        QCOMPARE(shown.second, QColor(Qt::red));
    }
    // Up brings the last code back; once the modem is home it answers in green.
    setState(QStringLiteral("modem/present"), true);
    // Roaming counts as registered: the code gets its answer from the table.
    setState(QStringLiteral("modem/registration"), QStringLiteral("roaming"));
    replies.clear();
    QTest::keyClick(console, Qt::Key_Up);
    QCOMPARE(console->commandLineText(), QStringLiteral("*100#"));
    QTest::keyClick(console, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 1, 30000);
    QCOMPARE(lastOutput(console), qMakePair(QStringLiteral("Your credit is 12,50 EUR"), QColor(Qt::green)));
}

void TestUssdConsoleDialog::closeWhileRequestRuns()
{
    // The network never answers; the request ends by its time-out long after the dialog is gone.
    qputenv("VESPERA_USSD_TIMEOUT_MS", "6000");
    setState(QStringLiteral("ussd/mode"), QStringLiteral("hang"));

    QWidget parent;
    auto *dialog = new UssdConsoleDialog(&parent);
    QPointer<QConsole> console = dialog->findChild<QConsole *>();
    QSignalSpy replies(dialog, &UssdConsoleDialog::ussdReply);
    bool busyWhenClosed = false;
    // The timer fires once exec() below runs its event loop, which is how keys reach a modal
    // dialog. The busy state is stored and checked after exec(), because a failing QVERIFY in here
    // would leave just the lambda.
    QTimer::singleShot(0, dialog, [&] {
        QTest::keyClicks(console, QStringLiteral("*100#"));
        QTest::keyClick(console, Qt::Key_Return);
        busyWhenClosed = console->isBusy();
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
    });
    // As the SMS tab opens it: modal, deleted when it closes.
    QElapsedTimer closing;
    closing.start();
    QCOMPARE(dialog->exec(), int(QDialog::Rejected));
    // The destructor runs before the elapsed time is checked. Had closing or deleting waited for
    // the request, at least most of its 6000 ms would have passed and the limit of 5000 ms would
    // be broken.
    delete dialog;
    QVERIFY(busyWhenClosed);
    QVERIFY(console.isNull());
    QCOMPARE(replies.count(), 0);
    // Closing did not wait for the network.
    QVERIFY2(closing.elapsed() < 5000, qPrintable(QString::number(closing.elapsed())));

    // The request still ends in the pool; its answer reaches nobody.
    QVERIFY(ussdRequestPool()->activeThreadCount() > 0);
    QVERIFY(ussdRequestPool()->waitForDone(30000));
    // An answer queued for this thread by the pool is delivered now, so a late delivery to the
    // deleted dialog would show here.
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(parent.findChildren<QConsole *>().size(), 0);
}

// The dialog's default button (Close) must not take the keys the busy console ignores: the
// answer of the running request is still shown.
void TestUssdConsoleDialog::enterWhileBusyKeepsTheDialog()
{
    // Long enough for three more keys while the request hangs, short enough that its time-out soon
    // provides the error reply awaited below.
    qputenv("VESPERA_USSD_TIMEOUT_MS", "1500");
    setState(QStringLiteral("ussd/mode"), QStringLiteral("hang"));
    UssdConsoleDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *console = dialog.findChild<QConsole *>();
    QSignalSpy replies(&dialog, &UssdConsoleDialog::ussdReply);
    QTest::keyClicks(console, QStringLiteral("*100#"));
    QTest::keyClick(console, Qt::Key_Return);
    QVERIFY(console->isBusy());
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_A}) {
        QTest::keyClick(console, key);
        QVERIFY(dialog.isVisible());
    }
    QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 1, 30000);
    QVERIFY(dialog.isVisible());
    QVERIFY2(lastOutput(console).first.startsWith(QStringLiteral("USSD-Error")), qPrintable(lastOutput(console).first));
    QVERIFY(!console->isBusy());
    QVERIFY(ussdRequestPool()->waitForDone(30000));
}

QTEST_MAIN(TestUssdConsoleDialog)
#include "test_ussdconsoledialog.moc"
