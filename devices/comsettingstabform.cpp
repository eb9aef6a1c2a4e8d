#include "devices/comsettingstabform.h"

#include "connectivity/qconsole.h"
#include "devices/devicelogging.h"
#include "devices/weathertelegrams.h"

#include "ui_comsettingstabform.h"

#include <QMessageBox>
#include <QTextDocument>

namespace {

const QChar stx(0x02);
const QString thiesEnd = QStringLiteral("\r\n\x03");

QString orNotAvailable(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("N/A") : text;
}

QString idText(quint16 id)
{
    return id == 0 ? QStringLiteral("N/A") : QString::number(id, 16);
}

} // namespace

ComSettingsTabForm::ComSettingsTabForm(QWidget *parent, SerialPortLister portLister)
    : QWidget(parent), ui(new Ui::ComSettingsTabForm),
      lister(portLister ? std::move(portLister) : SerialPortLister(serialports::available))
{
    ui->setupUi(this);
    comConsole = new QConsole(this, QString());
    comConsole->setObjectName(QStringLiteral("comConsole"));
    comConsole->setPrompt(QStringLiteral(">"), true);
    comConsole->setOutputColor(Qt::green);
    comConsole->setCommandColor(Qt::white);
    comConsole->setBackgroundColor(Qt::black);
    comConsole->setToolTip(QString());
    // An unattended station receives telegrams for months: the console keeps their latest part.
    comConsole->document()->setMaximumBlockCount(transcriptBlocks);
    connect(comConsole, &QConsole::execCommand, this, &ComSettingsTabForm::writeData);
    ui->verticalLayout_4->addWidget(comConsole);
    fillPortList();
}

ComSettingsTabForm::~ComSettingsTabForm()
{
    delete ui;
}

QString ComSettingsTabForm::connectButtonText() const
{
    return ui->pushButton->text();
}

void ComSettingsTabForm::clearPortDetails()
{
    for (QLabel *label : {ui->label_description, ui->label_manufacturer, ui->label_serial, ui->label_location,
                          ui->label_vendorID, ui->label_productID})
        label->clear();
}

void ComSettingsTabForm::fillPortList()
{
    // Details of a port no longer listed are not shown (an empty list selects no entry).
    clearPortDetails();
    ui->comboBox->clear();
    const QList<SerialPortEntry> ports = lister();
    for (const SerialPortEntry &port : ports) {
        const QStringList details = {port.portName,
                                     orNotAvailable(port.description),
                                     orNotAvailable(port.manufacturer),
                                     orNotAvailable(port.serialNumber),
                                     port.systemLocation,
                                     idText(port.vendorId),
                                     idText(port.productId)};
        ui->comboBox->addItem(port.portName, details);
    }
}

void ComSettingsTabForm::on_pushButton_refresh_clicked()
{
    // The port named stays named: a refill alone would select the first port, maybe another
    // device's, which a Connect click would then take.
    refreshPorts(ui->comboBox->currentText());
}

void ComSettingsTabForm::on_comboBox_currentIndexChanged(int index)
{
    if (index == -1) {
        clearPortDetails();
        return;
    }
    const QStringList details = ui->comboBox->itemData(index).toStringList();
    QLabel *const labels[] = {ui->label_description, ui->label_manufacturer, ui->label_serial,
                              ui->label_location,    ui->label_vendorID,     ui->label_productID};
    for (int i = 0; i < 6; ++i)
        labels[i]->setText(details.size() > i + 1 ? details.at(i + 1) : QStringLiteral("N/A"));
}

void ComSettingsTabForm::on_comboBox_input_currentIndexChanged(int index)
{
    inputMode = index >= 0 && index <= 2 ? index : 3;
    // The port is closed before the new mode is reported.
    if (ui->pushButton->text() == QLatin1String("Disconnect")) {
        emit signalCloseCom();
        ui->pushButton->setText(QStringLiteral("Connect"));
    }
    emit signalLogModeChanged(inputMode);
    const bool serial = inputMode != 0;
    ui->comboBox->setEnabled(serial);
    ui->groupBox->setEnabled(serial);
    if (!serial)
        qCDebug(lcDevices) << "COM disconnected";
}

void ComSettingsTabForm::on_pushButton_clicked()
{
    if (ui->pushButton->text() == QLatin1String("Connect")) {
        // No port named: there is nothing the user chose to open.
        if (ui->comboBox->currentIndex() >= 0)
            emit signalOpenCom(ui->comboBox->currentText());
        return;
    }
    emit signalCloseCom();
    showClosed();
    qCDebug(lcDevices) << "COM disconnected";
}

void ComSettingsTabForm::showClosed()
{
    ui->comboBox->setEnabled(true);
    comConsole->setEnabled(false);
    ui->pushButton->setText(QStringLiteral("Connect"));
    ui->pushButton_refresh->setEnabled(true);
}

void ComSettingsTabForm::comOpened()
{
    ui->pushButton->setText(QStringLiteral("Disconnect"));
    ui->comboBox->setEnabled(false);
    comConsole->setEnabled(true);
    ui->pushButton_refresh->setEnabled(false);
    qCDebug(lcDevices) << "COM connected";
}

void ComSettingsTabForm::comFailed(QString portName)
{
    showClosed();
    refreshPorts(portName);
    qCDebug(lcDevices) << "COM failed";
}

void ComSettingsTabForm::refreshPorts(QString portName)
{
    fillPortList();
    setPortName(portName);
}

void ComSettingsTabForm::comError(QString ErrorString)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), ErrorString, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("comErrorBox"));
    box.exec();
}

void ComSettingsTabForm::on_checkBox_disableMonitoringChecks_stateChanged(int state)
{
    emit signalDisableMonitoringChecksChanged(state == Qt::Checked);
}

void ComSettingsTabForm::writeData(QString data)
{
    if (inputMode == 1 || inputMode == 2)
        data += QLatin1Char('\r');
    else if (inputMode == 3)
        data += QStringLiteral("\r\n");
    emit signalWriteDataCom(data.toUtf8());
}

void ComSettingsTabForm::printLine(const QString &text)
{
    comConsole->printCommandExecutionResults(text.trimmed(), 2);
}

void ComSettingsTabForm::comRawData(QString rawData)
{
    rawDataBuffer += rawData;
    for (;;) {
        const int start = rawDataBuffer.indexOf(stx);
        if (start < 0) {
            // Lines (SWS-250, answers to commands) are shown once a CR is in: the whole buffer,
            // text after the last CR included.
            if (!rawDataBuffer.contains(QLatin1Char('\r')))
                break;
            printLine(rawDataBuffer);
            rawDataBuffer.clear();
            break;
        }
        const int crBefore = rawDataBuffer.lastIndexOf(QLatin1Char('\r'), start);
        if (crBefore >= 0) {
            printLine(rawDataBuffer.left(crBefore + 1));
            rawDataBuffer.remove(0, crBefore + 1);
            continue;
        }
        const int end = rawDataBuffer.indexOf(thiesEnd, start);
        if (end < 0)
            break;
        // A Thies telegram: "STA;" in place of the STX and a visible end in place of its last
        // character and the end sequence.
        QString shown =
            QStringLiteral("STA;") + rawDataBuffer.mid(start + 1, end + thiesEnd.size() - start - 1);
        shown.chop(4);
        shown += QStringLiteral(";\\r\\n;ETX\r");
        printLine(shown);
        rawDataBuffer.remove(0, end + thiesEnd.size());
    }
    // Text that never ends must not grow the buffer for ever.
    if (rawDataBuffer.size() > weather::bufferLimit)
        rawDataBuffer.remove(0, rawDataBuffer.size() - weather::bufferLimit);
}

void ComSettingsTabForm::setConditionLogMode(int mode)
{
    const int entry = mode >= 0 && mode <= 2 ? mode : 3;
    ui->comboBox_input->setCurrentIndex(entry);
    inputMode = entry;
    ui->comboBox->setEnabled(entry != 0);
    ui->groupBox->setEnabled(entry != 0);
}

void ComSettingsTabForm::setPortName(QString name)
{
    const int listed = ui->comboBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (listed >= 0 || name.isEmpty()) {
        ui->comboBox->setCurrentIndex(listed);
        return;
    }
    // A port not listed stays the one named, with nothing but its name as details (all of them
    // shown "N/A"): any other entry would be another device's port.
    ui->comboBox->addItem(name, QStringList{name});
    ui->comboBox->setCurrentIndex(ui->comboBox->count() - 1);
}

void ComSettingsTabForm::setDisableMonitoringChecks(bool enable)
{
    QCheckBox *box = ui->checkBox_disableMonitoringChecks;
    box->setChecked(enable);
    // Also the set-back of a refused click, made while the click is under way: setting the check
    // state anew makes the shown state the one the box last announced, so the next click counts.
    box->setCheckState(box->checkState());
}

int ComSettingsTabForm::getConditionLogMode()
{
    return inputMode;
}

QString ComSettingsTabForm::getPortName()
{
    return ui->comboBox->currentText();
}

bool ComSettingsTabForm::getDisableMonitoringChecks()
{
    return ui->checkBox_disableMonitoringChecks->isChecked();
}

void ComSettingsTabForm::setEnabled(bool enable)
{
    ui->checkBox_disableMonitoringChecks->setEnabled(enable);
    ui->groupBox_2->setEnabled(enable);
    ui->groupBox->setEnabled(enable && inputMode != 0);
}
