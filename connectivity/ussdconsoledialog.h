#pragma once

#include <QDialog>
#include <QString>

class QConsole;
template <typename T> class QFutureWatcher;

namespace Ui {
class UssdConsoleDialog;
}

// A console in which the user types USSD codes at a ">" prompt; each valid code is sent in the
// background and the network's answer, or the error, is printed. Created per opening, run
// modally and deleted when closed: an answer still on its way is then dropped.
class UssdConsoleDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UssdConsoleDialog(QWidget *parent = nullptr);
    ~UssdConsoleDialog() override;

signals:
    void ussdReply(QString reply, int type);

public slots:
    void executeUSSD(QString command);
    void slotUssdFinished();

private:
    Ui::UssdConsoleDialog *ui;
    QConsole *console;
    QFutureWatcher<QString> *watcher;
};
