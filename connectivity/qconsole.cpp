/*
 * Turns a QTextEdit into a command console, with a popup list for completing commands.
 * promptParagraph and promptLength mark where the command line begins, and the key, paste and drag
 * handlers compare positions with them before changing text. Enter takes the text after the
 * prompt, sets busy, records the command and emits execCommand. While busy, key presses and the
 * context menu do nothing, until printCommandExecutionResults receives a final result, clears busy
 * and shows the next prompt. Subclasses steer this through commandIsReady, recordCommand and
 * completionsFor.
 */
#include "connectivity/qconsole.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

QConsole::QConsole(QWidget *parent, const QString &welcomeText) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, bgColor);
    p.setColor(QPalette::Text, cmdColor);
    setPalette(p);
    clear();
    append(welcomeText);
    // Leaves an empty last paragraph for the first prompt, which appears only once displayPrompt()
    // runs, for instance through setPrompt().
    append(QString());
}

void QConsole::setPrompt(const QString &newPrompt, bool display)
{
    promptText = newPrompt;
    // The column where the command starts. Positions are compared with it and cursors step over
    // it, so it has to match the prompt that stands on the screen.
    promptLength = newPrompt.length();
    if (display)
        displayPrompt();
}

void QConsole::setBackgroundColor(const QColor &color)
{
    bgColor = color;
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
}

// With a two-character prompt in block 5, column 2 of block 5 is inside and column 1 is not; every
// position in block 6 or later is inside, which covers commands continued on further lines.
bool QConsole::positionInCommandLine(int position)
{
    QTextCursor cursor(document());
    cursor.setPosition(position);
    const int block = cursor.blockNumber();
    return block > promptParagraph || (block == promptParagraph && cursor.positionInBlock() >= promptLength);
}

bool QConsole::cursorInCommandLine()
{
    return positionInCommandLine(textCursor().position());
}

// Without a selection both ends equal the cursor position, so this also serves as the plain cursor
// test. With one, both ends must lie in the command line, or an edit would reach into the
// transcript.
bool QConsole::selectionInCommandLine()
{
    const QTextCursor cursor = textCursor();
    return positionInCommandLine(cursor.selectionStart()) && positionInCommandLine(cursor.selectionEnd());
}

// Reads the paragraph the cursor is in, not promptParagraph, so callers must have the cursor on
// the command line first.
QString QConsole::commandLineText()
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, promptLength);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

// Writes at the very end of the document without opening a paragraph. Whoever calls it must leave
// an empty last paragraph, because promptLength is counted from the start of the block.
void QConsole::displayPrompt()
{
    // Switching undo off clears its stack, and switching it on again below starts an empty one.
    // Undo therefore reaches back only to this prompt and can't remove it or the transcript.
    setUndoRedoEnabled(false);
    // The format goes with the inserted text and stays the cursor's: text inserted at the end
    // would otherwise take the colour of the result before it.
    QTextCharFormat format;
    // The colour is read here, so a change through setCommandColor() shows from the next prompt
    // on.
    format.setForeground(cmdColor);
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(promptText, format);
    cursor.movePosition(QTextCursor::EndOfLine);
    cursor.setCharFormat(format);
    setTextCursor(cursor);
    setCurrentCharFormat(format);
    promptParagraph = cursor.blockNumber();
    setUndoRedoEnabled(true);
}

// t selects the kind of result: 0 is an error in errColor, 1 is partial output after which the
// console stays busy and shows no prompt, and any other value is a final result in outColor. Both
// 0 and the other values end the command.
void QConsole::printCommandExecutionResults(const QString &text, int t)
{
    setTextColor(t == 0 ? errColor : outColor);
    append(text);
    if (t == 1) {
        moveCursor(QTextCursor::End);
        return;
    }
    // A text ending in a line break already leaves an empty paragraph for the prompt; any other
    // text needs one added, or the prompt would follow it on the same line.
    if (!text.endsWith(QLatin1Char('\n')))
        append(QStringLiteral("\n"));
    busy = false;
    displayPrompt();
    moveCursor(QTextCursor::End);
}

// An override that returns false makes enterCommand() open a new line instead of running the
// command.
bool QConsole::commandIsReady(const QString &)
{
    return true;
}

void QConsole::recordCommand(const QString &command)
{
    QString entry = command;
    // Keeps each history entry on one line. execCommand still carries the command as it was typed.
    entry.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    commandHistory << entry;
    // One past the newest entry: with three entries the index is 3, and the first step back shows
    // entry 2.
    historyIndex = commandHistory.size();
    emit commandAddedToHistory(entry);
}

// An override returns the candidates and sets prefix to the text that goes before the chosen one,
// since the whole command line is replaced by prefix plus candidate. The empty list given here
// makes Tab insert a tab character.
QStringList QConsole::completionsFor(const QString &, QString &prefix)
{
    prefix.clear();
    return QStringList();
}

void QConsole::enterCommand()
{
    moveCursor(QTextCursor::EndOfLine);
    const QString command = commandLineText();
    if (commandIsReady(command)) {
        // Must be set before the signal: a directly connected slot may print its final result
        // during the emit, and setting busy afterwards would lock the console for good.
        busy = true;
        recordCommand(command);
        emit execCommand(command);
    } else {
        append(QString());
        moveCursor(QTextCursor::EndOfLine);
    }
}

// Selects from behind the prompt to the line's end, so the insertion replaces the command and
// leaves the prompt standing.
void QConsole::replaceCommandLine(const QString &text)
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::StartOfLine);
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, promptLength);
    cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

void QConsole::historyBack()
{
    const QString current = commandLineText();
    // Steps over entries equal to the shown line, so each key press changes something where it
    // can. With a, b, b and an empty line, the first step shows the last b and the second goes
    // straight to a. At index 0 it stops even if the entry is equal.
    do {
        if (historyIndex > 0)
            --historyIndex;
    } while (historyIndex > 0 && commandHistory.value(historyIndex) == current);
    replaceCommandLine(commandHistory.value(historyIndex));
}

void QConsole::historyForward()
{
    if (commandHistory.isEmpty())
        return;
    const QString current = commandLineText();
    do {
        if (historyIndex < commandHistory.size() - 1)
            ++historyIndex;
        else {
            historyIndex = commandHistory.size() - 1;
            // The last entry ends the search even if it equals the current line; without the break
            // the loop would never finish.
            break;
        }
    } while (commandHistory.value(historyIndex) == current);
    replaceCommandLine(commandHistory.value(historyIndex));
}

void QConsole::completeCommand()
{
    QString prefix;
    const QStringList candidates = completionsFor(commandLineText(), prefix);
    if (candidates.isEmpty()) {
        textCursor().insertText(QStringLiteral("\t"));
        return;
    }
    if (candidates.size() == 1) {
        replaceCommandLine(prefix + candidates.first());
        return;
    }
    // Has no parent, so it is deleted below once exec() returns.
    auto *popup = new PopupCompleter(candidates);
    const QRect rect = cursorRect();
    QPoint position = mapToGlobal(rect.bottomRight());
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Opens above the cursor line if there is no room below: with the cursor's lower edge at 950
    // and a popup 200 high, 1150 exceeds a screen height of 1080.
    if (screen && position.y() + popup->sizeHint().height() > screen->geometry().height())
        position = mapToGlobal(rect.topRight()) - QPoint(0, popup->sizeHint().height());
    popup->move(position);
    popup->setFocus();
    if (popup->exec() == QDialog::Accepted)
        replaceCommandLine(prefix + popup->selected());
    delete popup;
}

void QConsole::keyPressEvent(QKeyEvent *event)
{
    if (busy) {
        // Taken and dropped: passed on, Enter would press the dialog's default button.
        event->accept();
        return;
    }
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection() && event->modifiers() == Qt::ControlModifier) {
        if (event->matches(QKeySequence::Cut)) {
            event->accept();
            // A selection that touches the transcript is only copied, never removed.
            if (cursorInCommandLine() && selectionInCommandLine())
                QTextEdit::cut();
            else
                copy();
            return;
        }
        if (event->matches(QKeySequence::Copy)) {
            event->accept();
            copy();
        } else {
            QTextEdit::keyPressEvent(event);
            return;
        }
    }
    if ((event->modifiers() & Qt::ControlModifier) && event->key() == Qt::Key_C) {
        if (selectionInCommandLine())
            copy();
        else
            QTextEdit::keyPressEvent(event);
        return;
    }

    switch (event->key()) {
    case Qt::Key_Tab:
        if (selectionInCommandLine())
            completeCommand();
        return;
    case Qt::Key_Backspace:
        // Right behind the prompt, Backspace would delete the prompt's last character.
        if (cursor.blockNumber() == promptParagraph && cursor.positionInBlock() == promptLength)
            return;
        if (selectionInCommandLine())
            QTextEdit::keyPressEvent(event);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selectionInCommandLine())
            enterCommand();
        return;
    case Qt::Key_Home: {
        const QTextCursor::MoveMode mode =
            event->modifiers() & Qt::ShiftModifier ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
        // Home stops behind the prompt, while in other paragraphs it goes to column 0. With Shift
        // the anchor stays, so the selection grows.
        cursor.movePosition(QTextCursor::StartOfBlock, mode);
        if (cursor.blockNumber() == promptParagraph)
            cursor.movePosition(QTextCursor::Right, mode, promptLength);
        setTextCursor(cursor);
        return;
    }
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
        QTextEdit::keyPressEvent(event);
        return;
    case Qt::Key_Up:
        if (cursorInCommandLine() && !commandHistory.isEmpty())
            historyBack();
        return;
    case Qt::Key_Down:
        if (cursorInCommandLine())
            historyForward();
        return;
    default:
        // Typing with the cursor or selection in the transcript first jumps to the end, which
        // drops the selection, so the character lands in the command line.
        if (cursor.hasSelection() ? !selectionInCommandLine() : !cursorInCommandLine())
            moveCursor(QTextCursor::End);
        QTextEdit::keyPressEvent(event);
        return;
    }
}

void QConsole::cut()
{
    if (selectionInCommandLine())
        QTextEdit::cut();
    else
        copy();
}

void QConsole::del()
{
    if (!cursorInCommandLine())
        return;
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    else
        cursor.deleteChar();
}

void QConsole::mousePressEvent(QMouseEvent *event)
{
    // Remembered before the click moves the cursor; dropEvent() returns to it when the cursor is
    // outside the command line.
    oldPosition = textCursor().position();
    if (event->button() == Qt::MiddleButton) {
        copy();
        setTextCursor(cursorForPosition(event->pos()));
        // Ends up in insertFromMimeData(), which refuses the text if the click was in the
        // transcript.
        paste();
        return;
    }
    QTextEdit::mousePressEvent(event);
}

void QConsole::insertFromMimeData(const QMimeData *source)
{
    if (selectionInCommandLine())
        QTextEdit::insertFromMimeData(source);
}

void QConsole::dragMoveEvent(QDragMoveEvent *event)
{
    const QTextCursor under = cursorForPosition(event->pos());
    if (positionInCommandLine(under.position()))
        event->accept(cursorRect(under));
    else
        event->ignore(cursorRect(under));
}

void QConsole::dropEvent(QDropEvent *event)
{
    if (!cursorInCommandLine()) {
        QTextCursor cursor = textCursor();
        cursor.setPosition(oldPosition);
        setTextCursor(cursor);
    }
    QTextEdit::dropEvent(event);
}

void QConsole::contextMenuEvent(QContextMenuEvent *event)
{
    if (busy)
        return;
    auto *menu = new QMenu(this);
    QAction *undoAction = menu->addAction(tr("Undo"), this, &QTextEdit::undo);
    undoAction->setShortcut(tr("Ctrl+Z"));
    QAction *redoAction = menu->addAction(tr("Redo"), this, &QTextEdit::redo);
    redoAction->setShortcut(tr("Ctrl+Y"));
    menu->addSeparator();
    menu->addAction(tr("Cut"), this, &QConsole::cut)->setShortcut(tr("Ctrl+X"));
    menu->addAction(tr("Copy"), this, &QTextEdit::copy)->setShortcut(tr("Ctrl+Ins"));
    menu->addAction(tr("Paste"), this, &QTextEdit::paste)->setShortcut(tr("Ctrl+V"));
    menu->addAction(tr("Delete"), this, &QConsole::del)->setShortcut(tr("Del"));
    menu->addSeparator();
    menu->addAction(tr("Select All"), this, &QTextEdit::selectAll)->setShortcut(tr("Ctrl+A"));
    // popup() returns at once, so the menu has to outlive this method and deletes itself on
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- completion popup ----

QSize PopupListWidget::sizeHint() const
{
    const QMargins margins = contentsMargins();
    int width = 0;
    int height = margins.top() + margins.bottom();
    bool cut = false;
    const QStyleOptionViewItem option;
    for (int i = 0; i < count(); ++i) {
        const QSize item = itemDelegate()->sizeHint(option, model()->index(i, 0));
        width = qMax(width, item.width());
        if (!cut) {
            // With rows of 18 pixels, margins of 2 in total and a maximum of 200, ten rows give
            // 182; an eleventh would reach 200 and is left to scrolling. The width still covers
            // all items.
            if (height + item.height() >= maximumHeight())
                cut = true;
            else
                height += item.height();
        }
    }
    width += margins.left() + margins.right();
    if (cut)
        width += verticalScrollBar()->sizeHint().width();
    return QSize(width, height);
}

void PopupListWidget::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Return) {
        if (currentItem())
            emit itemActivated(currentItem());
        return;
    }
    QListWidget::keyPressEvent(event);
}

PopupCompleter::PopupCompleter(const QStringList &candidates, QWidget *parent)
    : QDialog(parent, Qt::Popup), listWidget(new PopupListWidget(this))
{
    setModal(true);
    listWidget->setUniformItemSizes(true);
    listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Has to precede the size calculation, because sizeHint() cuts the list at this maximum. The
    // items must be in as well before the size is fixed.
    listWidget->setMaximumHeight(200);
    qDebug() << "sizeHint(): " << listWidget->sizeHint();
    listWidget->addItems(candidates);
    qDebug() << "sizeHint(): " << listWidget->sizeHint();
    listWidget->setFixedSize(listWidget->sizeHint());
    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(listWidget);
    setFixedSize(listWidget->sizeHint());
    connect(listWidget, &QListWidget::itemActivated, this, &PopupCompleter::onItemActivated);
}

void PopupCompleter::showEvent(QShowEvent *event)
{
    listWidget->setFocus();
    QDialog::showEvent(event);
}

void PopupCompleter::onItemActivated(QListWidgetItem *item)
{
    // Stored before accept(), which ends the exec() in completeCommand(), where selected() is read
    // next.
    selectedText = item->text();
    accept();
}
