/*
 * Runs a console in a dialog and sends the USSD codes typed there without blocking the window.
 * executeUSSD checks the syntax, starts the request on ussdRequestPool() and returns; when the
 * request ends, the watcher calls slotUssdFinished, which passes the text to the console through
 * ussdReply. A code with bad syntax is answered through the same signal and never reaches the
 * modem.
 */
#include "connectivity/ussdconsoledialog.h"

#include "connectivity/qconsole.h"
#include "connectivity/ussdrequest.h"

#include "ui_ussdconsoledialog.h"

#include <QFutureWatcher>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QThreadPool>
#include <QtConcurrent>

UssdConsoleDialog::UssdConsoleDialog(QWidget *parent) : QDialog(parent), ui(new Ui::UssdConsoleDialog)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("USSD Console"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    watcher = new QFutureWatcher<QString>();
    // Connected before the first setFuture, so that a request that ends at once is still noticed.
    connect(watcher, &QFutureWatcher<QString>::finished, this, &UssdConsoleDialog::slotUssdFinished);

    console = new QConsole(this, QString());
    console->setPrompt(QStringLiteral(">"), true);
    console->setOutputColor(Qt::green);
    console->setCommandColor(Qt::white);
    console->setBackgroundColor(Qt::black);
    console->setToolTip(QStringLiteral("GSM-USSD codes are service and control commands in the GSM\n"
                                       "mobile telephone network that consist of a sequence of digits,\n"
                                       "double crosses (#) and stars (*)."));
    connect(console, &QConsole::execCommand, this, &UssdConsoleDialog::executeUSSD);
    connect(this, &UssdConsoleDialog::ussdReply, console, &QConsole::printCommandExecutionResults);
    ui->verticalLayout->addWidget(console);
    console->setFocus();
}

UssdConsoleDialog::~UssdConsoleDialog()
{
    // Without its watcher an answer still on its way reaches nobody.
    delete watcher;
    delete ui;
}

void UssdConsoleDialog::executeUSSD(QString command)
{
    // "*100#", "*#06#" and "*100*1#" pass. "*100*1*2#" does not: one further group of digits at
    // most may follow the first.
    static const QRegularExpression syntax(
        QStringLiteral("^([*]{1,2}|[#]{1,2}|[*][#])([0-9]+)([#]|[*][0-9]+[#])$"));
    QRegularExpressionValidator validator(syntax);
    int position = 0;
    // An unfinished code such as "*100" is Intermediate for the validator, so anything short of
    // Acceptable is refused.
    if (validator.validate(command, position) != QValidator::Acceptable) {
        emit ussdReply(QStringLiteral("Invalid USSD Command Syntax"), 0);
        return;
    }
    // The watcher follows one future at a time: a new code makes it let go of an earlier request,
    // which runs on in the pool unheard.
    watcher->setFuture(QtConcurrent::run(ussdRequestPool(), sendUssdRequest, command));
}

void UssdConsoleDialog::slotUssdFinished()
{
    // A future can finish without a result, and resultAt(0) must not be called then.
    const QString text = watcher->future().resultCount() > 0 ? watcher->future().resultAt(0) : QString();
    emit ussdReply(text, text.startsWith(QLatin1String("USSD-Error")) ? 0 : 2);
}
