// The console widget: the command line after the prompt, history, busy state, results, and the
// guards that keep the transcript unchanged.
#include "connectivity/qconsole.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTextBlock>
#include <QtTest>

#include <memory>

// Drives a console widget with simulated key presses, menu events and direct calls, then compares
// its plain text, command line, history and signals with exact expected values. Qt Test calls init
// and cleanup around each test function and each data row, so every case starts from a new console
// reading "Welcome", a line feed and the ">" prompt. Entering a command makes the console busy,
// and a test has to print a finishing result before it can type the next one. The small type,
// enter and lastLine helpers all work on that one shared console.
class TestQConsole : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enterEmitsAndRecords();
    void emptyCommandIsACommand();
    void resultsAndPrompt();
    void resultEndingInLineFeedGetsNoEmptyLine();
    void busyBlocksKeysAndMenu();
    // Qt Test pairs a slot with the one of the same name plus "_data" and runs it once per row, so
    // the two names must stay in step.
    void promptAndCommandInCommandColour_data();
    void promptAndCommandInCommandColour();
    void backspaceStopsAtThePrompt();
    void typingInTheTranscriptGoesToTheCommandLine();
    void history_data();
    void history();
    void pasteOnlyIntoTheCommandLine();
    void shiftHomeSelectsTheCommand();
    void tabWithoutCompletionInsertsATab();
    void menuEntries();

private:
    void type(const QString &text) { QTest::keyClicks(console.get(), text); }
    void enter() { QTest::keyClick(console.get(), Qt::Key_Return); }
    // A block's text leaves out its separator, so this is the bare last line, prompt included.
    QString lastLine() const { return console->document()->lastBlock().text(); }

    std::unique_ptr<QConsole> console;
};

void TestQConsole::init()
{
    // Built without a parent, so the unique_ptr is the only owner and no parent deletes the widget
    // a second time.
    console = std::make_unique<QConsole>(nullptr, QStringLiteral("Welcome"));
    console->setPrompt(QStringLiteral(">"), true);
    console->show();
}

void TestQConsole::cleanup()
{
    console.reset();
}

void TestQConsole::enterEmitsAndRecords()
{
    QSignalSpy exec(console.get(), &QConsole::execCommand);
    QSignalSpy recorded(console.get(), &QConsole::commandAddedToHistory);
    QCOMPARE(console->toPlainText(), QStringLiteral("Welcome\n>"));
    type(QStringLiteral("*100#"));
    enter();
    QCOMPARE(exec.count(), 1);
    QCOMPARE(exec.first().first().toString(), QStringLiteral("*100#"));
    QCOMPARE(recorded.first().first().toString(), QStringLiteral("*100#"));
    // No result has been printed yet, so the console is still waiting for one.
    QVERIFY(console->isBusy());
    QCOMPARE(console->history(), QStringList{QStringLiteral("*100#")});
}

void TestQConsole::emptyCommandIsACommand()
{
    QSignalSpy exec(console.get(), &QConsole::execCommand);
    enter();
    QCOMPARE(exec.count(), 1);
    QCOMPARE(exec.first().first().toString(), QString());
    // This is a list holding one empty string, not an empty list: the bare Enter is recorded too.
    QCOMPARE(console->history(), QStringList{QString()});
}

void TestQConsole::resultsAndPrompt()
{
    type(QStringLiteral("a"));
    enter();
    // Type 1 is a partial result: its text is shown, but no prompt follows and the console stays
    // busy until a result of type 2 or 0.
    console->printCommandExecutionResults(QStringLiteral("part"), 1);
    QVERIFY(console->isBusy());
    QCOMPARE(lastLine(), QStringLiteral("part"));
    console->printCommandExecutionResults(QStringLiteral("done"), 2);
    QVERIFY(!console->isBusy());
    // The result, an empty line, and the prompt.
    QCOMPARE(console->toPlainText(), QStringLiteral("Welcome\n>a\npart\ndone\n\n>"));
    // Errors end the busy state as well.
    type(QStringLiteral("b"));
    enter();
    console->printCommandExecutionResults(QStringLiteral("failed"), 0);
    QVERIFY(!console->isBusy());
    QCOMPARE(lastLine(), QStringLiteral(">"));
}

void TestQConsole::resultEndingInLineFeedGetsNoEmptyLine()
{
    enter();
    console->printCommandExecutionResults(QStringLiteral("done\n"), 2);
    // The result's own line feed already ends its line, so the prompt follows directly; "done"
    // without it would give "done", an empty line and then the prompt.
    QCOMPARE(console->toPlainText(), QStringLiteral("Welcome\n>\ndone\n>"));
}

void TestQConsole::busyBlocksKeysAndMenu()
{
    type(QStringLiteral("x"));
    enter();
    // Taken after Enter, so any difference later can only come from the keys pressed while busy.
    const QString before = console->toPlainText();
    type(QStringLiteral("yz"));
    QTest::keyClick(console.get(), Qt::Key_Backspace);
    QCOMPARE(console->toPlainText(), before);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), console->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(console->viewport(), &event);
    // sendEvent delivers synchronously, so a menu would already exist here. menuEntries sends the
    // same event to an idle console and does find one.
    QVERIFY(console->findChildren<QMenu *>().isEmpty());
}

void TestQConsole::promptAndCommandInCommandColour_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("after output") << 2;
    QTest::newRow("after an error") << 0;
}

// Whatever colour the last result had, the next prompt and the command typed after it are in the
// command colour.
void TestQConsole::promptAndCommandInCommandColour()
{
    QFETCH(int, type);
    const QColor command(Qt::blue);
    console->setCommandColor(command);
    console->setOutputColor(Qt::green);
    // The fetched local variable "type" hides the helper of that name, hence the explicit this.
    this->type(QStringLiteral("a"));
    enter();
    console->printCommandExecutionResults(QStringLiteral("answer"), type);
    this->type(QStringLiteral("xy"));
    const QTextBlock line = console->document()->lastBlock();
    QCOMPARE(line.text(), QStringLiteral(">xy"));
    // A block's length counts its separator: ">xy" has length 4, so i runs from 0 to 2.
    for (int i = 0; i < line.length() - 1; ++i) {
        QTextCursor c(line);
        // charFormat describes the character before the cursor, so the cursor goes one past the
        // character checked; i = 0 reads the prompt itself.
        c.setPosition(line.position() + i + 1);
        QCOMPARE(c.charFormat().foreground().color(), command);
    }
}

void TestQConsole::backspaceStopsAtThePrompt()
{
    type(QStringLiteral("ab"));
    // Two presses remove "ab"; the other three meet the prompt and must change nothing.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(console.get(), Qt::Key_Backspace);
    QCOMPARE(lastLine(), QStringLiteral(">"));
    QCOMPARE(console->commandLineText(), QString());
}

void TestQConsole::typingInTheTranscriptGoesToTheCommandLine()
{
    type(QStringLiteral("cmd"));
    QTextCursor cursor = console->textCursor();
    cursor.setPosition(2); // inside "Welcome"
    console->setTextCursor(cursor);
    type(QStringLiteral("X"));
    // The character lands at the end of the command, not at the cursor's old place.
    QCOMPARE(console->toPlainText(), QStringLiteral("Welcome\n>cmdX"));
}

void TestQConsole::history_data()
{
    QTest::addColumn<QStringList>("entered");
    QTest::addColumn<QString>("onLine");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty history, up") << QStringList() << "x"
                                       << "U"
                                       << "x";
    QTest::newRow("up shows the newest") << QStringList{"A", "B"} << ""
                                         << "U"
                                         << "B";
    QTest::newRow("down shows the newest too") << QStringList{"A", "B"} << ""
                                               << "D"
                                               << "B";
    // With "B" already on the line, both stored "B" entries would show no change, so one Up goes
    // on to "A".
    QTest::newRow("equal entries skipped") << QStringList{"A", "B", "B"} << "B"
                                           << "U"
                                           << "A";
    QTest::newRow("up stops at the oldest") << QStringList{"A", "B"} << ""
                                            << "UUUU"
                                            << "A";
    // Three Ups go C, B, A; four Downs go B, C and then stay on C.
    QTest::newRow("down stays on the newest") << QStringList{"A", "B", "C"} << ""
                                              << "UUUDDDD"
                                              << "C";
}

void TestQConsole::history()
{
    QFETCH(QStringList, entered);
    QFETCH(QString, onLine);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    for (const QString &command : entered) {
        type(command);
        enter();
        // Without a finishing result the console would stay busy and ignore the next command's
        // keys.
        console->printCommandExecutionResults(QStringLiteral("ok"), 2);
    }
    type(onLine);
    for (QChar key : keys)
        QTest::keyClick(console.get(), key == QLatin1Char('U') ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(console->commandLineText(), shown);
}

void TestQConsole::pasteOnlyIntoTheCommandLine()
{
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTextCursor cursor = console->textCursor();
    cursor.setPosition(1);
    console->setTextCursor(cursor);
    console->paste();
    // Unlike typed keys, a paste with the cursor in the transcript is dropped, not redirected to
    // the command line.
    QCOMPARE(console->toPlainText(), QStringLiteral("Welcome\n>"));
    console->moveCursor(QTextCursor::End);
    console->paste();
    QCOMPARE(console->commandLineText(), QStringLiteral("pasted"));
}

void TestQConsole::shiftHomeSelectsTheCommand()
{
    type(QStringLiteral("abc"));
    QTest::keyClick(console.get(), Qt::Key_Home, Qt::ShiftModifier);
    // The selection stops after the prompt, so ">" is not part of it.
    QCOMPARE(console->textCursor().selectedText(), QStringLiteral("abc"));
    QCOMPARE(console->commandLineText(), QStringLiteral("abc"));
}

void TestQConsole::tabWithoutCompletionInsertsATab()
{
    type(QStringLiteral("a"));
    QTest::keyClick(console.get(), Qt::Key_Tab);
    // Tab reaches the command as a character and doesn't just move the focus.
    QCOMPARE(console->commandLineText(), QStringLiteral("a\t"));
}

void TestQConsole::menuEntries()
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), console->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(console->viewport(), &event);
    const auto menus = console->findChildren<QMenu *>();
    QCOMPARE(menus.size(), 1);
    QStringList texts;
    for (QAction *action : menus.first()->actions())
        texts << (action->isSeparator() ? QStringLiteral("-")
                                        : action->text() + QLatin1Char('|') + action->shortcut().toString());
    // Order, separators and shortcuts all count. The extra parentheses keep the commas in the
    // braces from splitting the macro's arguments.
    QCOMPARE(texts, (QStringList{"Undo|Ctrl+Z", "Redo|Ctrl+Y", "-", "Cut|Ctrl+X", "Copy|Ctrl+Ins",
                                 "Paste|Ctrl+V", "Delete|Del", "-", "Select All|Ctrl+A"}));
    // The menu is still open after the event returns, so it is closed before cleanup destroys the
    // console.
    menus.first()->close();
}

QTEST_MAIN(TestQConsole)
#include "test_qconsole.moc"
