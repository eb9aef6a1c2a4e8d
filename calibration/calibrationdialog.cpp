/*
 * Runs the calibration form of four channels, from stored values to confirmed entry. init() puts
 * the caller's values into the widgets and kindChanged() settles the reference level; after a
 * confirmed click entered() reads the widgets back, setLabels() shows the resulting trigger levels
 * and sigCalib hands the values out. The channels table, filled in the constructor, gives the
 * shared code its widgets, and rememberedSpl keeps a channel's own reference level while its box
 * shows the fixed one. Channel numbers run from 1 to 4 in arguments and become indexes 0 to 3 in
 * both arrays.
 */
#include "calibration/calibrationdialog.h"

#include "calibration/calibrationvalues.h"

#include "ui_calibrationdialog.h"

#include <QLocale>
#include <QMessageBox>

CalibrationDialog::CalibrationDialog(QWidget *parent) : QDialog(parent), ui(new Ui::CalibrationDialog)
{
    // setupUi() creates the widgets and connects the on_... slots by object name, so it must run
    // before the table below takes the widget pointers.
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // One row per channel, in the member order of ChannelWidgets. The widget numbers follow no
    // channel order (channel 3 has doubleSpinBox, _5 and _6), and three members share the type
    // QDoubleSpinBox, so a swapped pair would compile and mix up the levels.
    channels = {{{ui->comboBox, ui->doubleSpinBox_2, ui->doubleSpinBox_3, ui->comboBox_cableCh1,
                  ui->spinBox_lengthCh1, ui->doubleSpinBox_4, ui->label},
                 {ui->comboBox_2, ui->doubleSpinBox_7, ui->doubleSpinBox_8, ui->comboBox_cableCh2,
                  ui->spinBox_lengthCh2, ui->doubleSpinBox_9, ui->label_14},
                 {ui->comboBox_3, ui->doubleSpinBox, ui->doubleSpinBox_5, ui->comboBox_cableCh3,
                  ui->spinBox_lengthCh3, ui->doubleSpinBox_6, ui->label_15},
                 {ui->comboBox_4, ui->doubleSpinBox_10, ui->doubleSpinBox_11, ui->comboBox_cableCh4,
                  ui->spinBox_lengthCh4, ui->doubleSpinBox_12, ui->label_16}}};
}

CalibrationDialog::~CalibrationDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and are destroyed
    // with it.
    delete ui;
}

void CalibrationDialog::init(const bool &newCalibration, const int &channelNumber, const int &integratedRef,
                             const double &testsigLevel, const double &referenceSignalLevel,
                             const double &triggerLevelThreshold, const int &cableLength,
                             const int &cableType, const int &integratedRef1, const double &testsigLevel1,
                             const double &referenceSignalLevel1, const double &triggerLevelThreshold1,
                             const int &cableLength1, const int &cableType1, const int &integratedRef2,
                             const double &testsigLevel2, const double &referenceSignalLevel2,
                             const double &triggerLevelThreshold2, const int &cableLength2,
                             const int &cableType2, const int &integratedRef3, const double &testsigLevel3,
                             const double &referenceSignalLevel3, const double &triggerLevelThreshold3,
                             const int &cableLength3, const int &cableType3)
{
    this->newCalibration = newCalibration;
    const Entered values[4] = {
        {integratedRef, testsigLevel, referenceSignalLevel, triggerLevelThreshold, cableLength, cableType},
        {integratedRef1, testsigLevel1, referenceSignalLevel1, triggerLevelThreshold1, cableLength1,
         cableType1},
        {integratedRef2, testsigLevel2, referenceSignalLevel2, triggerLevelThreshold2, cableLength2,
         cableType2},
        {integratedRef3, testsigLevel3, referenceSignalLevel3, triggerLevelThreshold3, cableLength3,
         cableType3}};
    // Must come before the loop below: kindChanged() takes the reference level of a channel with
    // speaker from here, not from the widget.
    for (size_t i = 0; i < 4; ++i)
        rememberedSpl[i] = values[i].referenceSignalLevel;
    for (size_t i = 0; i < 4; ++i) {
        const Entered &v = values[i];
        ChannelWidgets &w = channels[i];
        w.fullScale->setValue(v.testsigLevel);
        w.spl->setValue(v.referenceSignalLevel);
        w.trigger->setValue(v.triggerLevelThreshold);
        // -1 is below the box's range: it shows "Not defined" for a channel never calibrated.
        w.cableLength->setValue(v.testsigLevel == -100.0 ? -1 : v.cableLength);
        w.cableType->setCurrentIndex(v.cableType);
        // Only 1 selects the entry with speaker (index 0); any other value selects the one
        // without.
        const int kind = v.integratedRef == 1 ? 0 : 1;
        // setCurrentIndex() signals only a real change. When the index already matches,
        // kindChanged() has to be called directly, or the reference box would keep a state and
        // level that do not fit the new values.
        if (w.kind->currentIndex() == kind)
            kindChanged(static_cast<int>(i) + 1, kind);
        else
            w.kind->setCurrentIndex(kind);
    }
    // A number outside 1 to 4 leaves the groups as they were. With 2, groupBox_2 is enabled and
    // groupBox_3 and groupBox_4 are disabled. Disabling only blocks input: entered() still reads
    // all four channels.
    if (channelNumber >= 1 && channelNumber <= 4) {
        ui->groupBox_2->setEnabled(channelNumber >= 2);
        ui->groupBox_3->setEnabled(channelNumber >= 3);
        ui->groupBox_4->setEnabled(channelNumber >= 4);
    }
}

// Index 0 is the microphone with speaker, whose reference level the user may edit. For any other
// index the box is locked at 96. Setting a value from code does not emit editingFinished, so the
// remembered level survives: 94 typed, then a switch away and back, shows 96 and then 94 again.
void CalibrationDialog::kindChanged(int channel, int index)
{
    QDoubleSpinBox *spl = channels[static_cast<size_t>(channel - 1)].spl;
    if (index != 0) {
        spl->setEnabled(false);
        spl->setValue(calibration::speakerlessReferenceLevel);
    } else {
        spl->setEnabled(true);
        spl->setValue(rememberedSpl[static_cast<size_t>(channel - 1)]);
    }
}

void CalibrationDialog::on_comboBox_currentIndexChanged(int index)
{
    kindChanged(1, index);
}

void CalibrationDialog::on_comboBox_2_currentIndexChanged(int index)
{
    kindChanged(2, index);
}

void CalibrationDialog::on_comboBox_3_currentIndexChanged(int index)
{
    kindChanged(3, index);
}

void CalibrationDialog::on_comboBox_4_currentIndexChanged(int index)
{
    kindChanged(4, index);
}

// The four editingFinished slots record what the user typed, so that kindChanged() can restore it.
// Their box-to-index pairs must match the spl column of the channels table.
void CalibrationDialog::on_doubleSpinBox_3_editingFinished()
{
    rememberedSpl[0] = ui->doubleSpinBox_3->value();
}

void CalibrationDialog::on_doubleSpinBox_8_editingFinished()
{
    rememberedSpl[1] = ui->doubleSpinBox_8->value();
}

void CalibrationDialog::on_doubleSpinBox_5_editingFinished()
{
    rememberedSpl[2] = ui->doubleSpinBox_5->value();
}

void CalibrationDialog::on_doubleSpinBox_11_editingFinished()
{
    rememberedSpl[3] = ui->doubleSpinBox_11->value();
}

// Reads the widgets afresh on each call. Without speaker the reference is the constant and not the
// box content, so such a channel counts as undefined only through a test signal level of -100.
CalibrationDialog::Entered CalibrationDialog::entered(int channel) const
{
    const ChannelWidgets &w = channels[static_cast<size_t>(channel - 1)];
    const bool withSpeaker = w.kind->currentIndex() == 0;
    return {withSpeaker ? 1 : 0,
            w.fullScale->value(),
            withSpeaker ? w.spl->value() : calibration::speakerlessReferenceLevel,
            w.trigger->value(),
            w.cableLength->value(),
            w.cableType->currentIndex()};
}

void CalibrationDialog::on_pushButton_clicked()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Do you really want to recalibrate the system?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("calibrationConfirmBox"));
    box.setInformativeText(QStringLiteral("The current calibration will be deleted."));
    // No is the default, so pressing Enter at once does not replace the calibration.
    box.setDefaultButton(QMessageBox::No);
    box.setStyleSheet(styleSheet());
    const int answer = box.exec();

    const Entered c1 = entered(1), c2 = entered(2), c3 = entered(3), c4 = entered(4);
    // Any answer but Yes ends here, with the result labels unchanged and no signal sent.
    if (answer != QMessageBox::Yes)
        return;
    ui->label_8->clear();
    // The labels are set before the signal goes out. A receiver that answers with
    // showCalibrationFailure() then clears them; in the reverse order the success texts would
    // reappear beside the failure.
    setLabels();
    emit sigCalib(c1.integratedRef, c1.testsigLevel, c1.referenceSignalLevel, c1.triggerLevelThreshold,
                  c1.cableLength, c1.cableType, c2.integratedRef, c2.testsigLevel, c2.referenceSignalLevel,
                  c2.triggerLevelThreshold, c2.cableLength, c2.cableType, c3.integratedRef, c3.testsigLevel,
                  c3.referenceSignalLevel, c3.triggerLevelThreshold, c3.cableLength, c3.cableType,
                  c4.integratedRef, c4.testsigLevel, c4.referenceSignalLevel, c4.triggerLevelThreshold,
                  c4.cableLength, c4.cableType);
}

// Computes the trigger levels from the current widget content, independently of what the receiver
// of sigCalib does with the values. Channels without both levels get the red text instead.
void CalibrationDialog::setLabels()
{
    for (int channel = 1; channel <= 4; ++channel) {
        const Entered e = entered(channel);
        QLabel *label = channels[static_cast<size_t>(channel - 1)].result;
        if (!calibration::isDefined(e.testsigLevel, e.referenceSignalLevel)) {
            label->setStyleSheet(QStringLiteral("font-weight: bold;color: red"));
            label->setText(QStringLiteral("Channel %1 not calibrated").arg(channel));
            continue;
        }
        CalibrationValues v;
        v.integratedRef = e.integratedRef;
        v.testsigLevel = e.testsigLevel;
        v.referenceSignalLevel = e.referenceSignalLevel;
        v.triggerLevelThreshold = e.triggerLevelThreshold;
        v.cableLength = e.cableLength;
        v.cableType = e.cableType;
        // triggerLevel() reads only the corrected levels, which still hold their defaults -100 and
        // -1 here. Without this call every channel would be computed from those.
        calibration::applyCableCorrection(v);
        const double fpegel = calibration::triggerLevel(v, newCalibration).fpegel;
        label->setStyleSheet(QStringLiteral("font-weight: bold;color: rgb(122, 184, 0)"));
        label->setText(QStringLiteral("Trigger Event Level was set to ") +
                       QLocale::system().toString(fpegel, 'f', 3) + QStringLiteral(" %."));
    }
}

void CalibrationDialog::showCalibrationFailure(const QString &text)
{
    // All four results go, even those of channels with valid levels, because the failure concerns
    // the calibration as a whole.
    for (const ChannelWidgets &w : channels)
        w.result->clear();
    ui->label_8->setStyleSheet(QStringLiteral("font-weight: bold;color: red"));
    ui->label_8->setText(text);
}

void CalibrationDialog::on_pushButton_3_clicked()
{
    // Clears the results and any failure text, so that they do not show when the same dialog is
    // opened again; the entered values stay in the widgets.
    for (QLabel *label : {ui->label, ui->label_14, ui->label_15, ui->label_16, ui->label_8})
        label->clear();
    close();
}
