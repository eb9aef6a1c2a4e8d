#pragma once

#include <QColor>
#include <QDialog>
#include <QListWidget>
#include <QStringList>
#include <QTextEdit>

// A command console: the last paragraph begins with a prompt after which the user types a
// command and presses Enter. The command is emitted with execCommand; the console stays busy
// until the owner prints a final result. Everything before the command line is transcript,
// which keys, paste, drag and drop and the menu leave alone.
class QConsole : public QTextEdit
{
    Q_OBJECT

public:
    explicit QConsole(QWidget *parent = nullptr, const QString &welcomeText = QString());

    void setPrompt(const QString &newPrompt, bool display = true);
    void setBackgroundColor(const QColor &color);
    void setCommandColor(const QColor &color) { cmdColor = color; }
    void setOutputColor(const QColor &color) { outColor = color; }
    void setErrorColor(const QColor &color) { errColor = color; }

    QString prompt() const { return promptText; }
    QStringList history() const { return commandHistory; }
    bool isBusy() const { return busy; }
    // The text after the prompt.
    QString commandLineText();

public slots:
    void cut();
    void del();
    void displayPrompt();
    void printCommandExecutionResults(const QString &text, int t = 2);

signals:
    void commandAddedToHistory(const QString &command);
    void execCommand(const QString &command);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

    virtual bool commandIsReady(const QString &command);
    virtual void recordCommand(const QString &command);
    virtual QStringList completionsFor(const QString &command, QString &prefix);

    bool cursorInCommandLine();
    bool selectionInCommandLine();

private:
    bool positionInCommandLine(int position);
    void enterCommand();
    void historyBack();
    void historyForward();
    void replaceCommandLine(const QString &text);
    void completeCommand();

    QColor cmdColor = Qt::white;
    QColor errColor = Qt::red;
    QColor outColor = Qt::white;
    QColor bgColor = Qt::white;
    int oldPosition = 0;
    int promptLength = 0;
    QString promptText;
    QStringList commandHistory;
    int historyIndex = 0;
    int promptParagraph = 0;
    bool busy = false;
};

// The list of the completion popup: as tall as its items up to its maximum height.
class PopupListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit PopupListWidget(QWidget *parent = nullptr) : QListWidget(parent) {}
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Modal popup offering completion candidates; selected() is the chosen one once accepted.
class PopupCompleter : public QDialog
{
    Q_OBJECT

public:
    explicit PopupCompleter(const QStringList &candidates, QWidget *parent = nullptr);
    QString selected() const { return selectedText; }

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void onItemActivated(QListWidgetItem *item);

private:
    PopupListWidget *listWidget;
    QString selectedText;
};
