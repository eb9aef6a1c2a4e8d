/*
 * Declares the dialog through which calibration values go in by init() and come out by sigCalib.
 * Both carry the same six values per channel in the same order, which Entered also follows, so a
 * change to one must be made in all three. Between the two, the values live in the widgets, apart
 * from the remembered reference levels and the recorder flag.
 */
#pragma once

#include <QDialog>

#include <array>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

namespace Ui {
class CalibrationDialog;
}

// Where the user enters the calibration of the four microphone channels. It hands the 24 values
// to the main window's calibrate() after a confirmation and shows each channel's trigger level.
class CalibrationDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CalibrationDialog(QWidget *parent = nullptr);
    ~CalibrationDialog() override;

signals:
    // Sent only after the user confirmed. Names without a number belong to channel 1, and suffix 1
    // to channel 2, up to suffix 3 for channel 4.
    void sigCalib(int integratedRef, double testsigLevel, double referenceSignalLevel,
                  double triggerLevelThreshold, int cableLength, int cableType, int integratedRef1,
                  double testsigLevel1, double referenceSignalLevel1, double triggerLevelThreshold1,
                  int cableLength1, int cableType1, int integratedRef2, double testsigLevel2,
                  double referenceSignalLevel2, double triggerLevelThreshold2, int cableLength2,
                  int cableType2, int integratedRef3, double testsigLevel3, double referenceSignalLevel3,
                  double triggerLevelThreshold3, int cableLength3, int cableType3);

public slots:
    // Uses the same shifted suffixes as sigCalib. newCalibration is kept for later calls of
    // setLabels().
    void init(const bool &newCalibration, const int &channelNumber, const int &integratedRef,
              const double &testsigLevel, const double &referenceSignalLevel,
              const double &triggerLevelThreshold, const int &cableLength, const int &cableType,
              const int &integratedRef1, const double &testsigLevel1, const double &referenceSignalLevel1,
              const double &triggerLevelThreshold1, const int &cableLength1, const int &cableType1,
              const int &integratedRef2, const double &testsigLevel2, const double &referenceSignalLevel2,
              const double &triggerLevelThreshold2, const int &cableLength2, const int &cableType2,
              const int &integratedRef3, const double &testsigLevel3, const double &referenceSignalLevel3,
              const double &triggerLevelThreshold3, const int &cableLength3, const int &cableType3);
    void setLabels();
    // The main window could not apply the calibration: no channel is shown as set.
    void showCalibrationFailure(const QString &text);

private slots:
    // These slots are connected by name: renaming one, or its widget in the form, breaks the
    // connection without a compile error.
    void on_pushButton_clicked();
    void on_pushButton_3_clicked();
    void on_comboBox_currentIndexChanged(int index);
    void on_comboBox_2_currentIndexChanged(int index);
    void on_comboBox_3_currentIndexChanged(int index);
    void on_comboBox_4_currentIndexChanged(int index);
    void on_doubleSpinBox_3_editingFinished();
    void on_doubleSpinBox_8_editingFinished();
    void on_doubleSpinBox_5_editingFinished();
    void on_doubleSpinBox_11_editingFinished();

private:
    // Borrowed pointers to one channel's widgets. The constructor fills them by position, so the
    // member order matters.
    struct ChannelWidgets
    {
        QComboBox *kind;
        QDoubleSpinBox *fullScale;
        QDoubleSpinBox *spl;
        QComboBox *cableType;
        QSpinBox *cableLength;
        QDoubleSpinBox *trigger;
        QLabel *result;
    };
    // One channel's values as passed to init() or read from the widgets, without cable correction.
    struct Entered
    {
        int integratedRef;
        double testsigLevel;
        double referenceSignalLevel;
        double triggerLevelThreshold;
        int cableLength;
        int cableType;
    };
    // For both methods channel must be 1 to 4, since it indexes the arrays unchecked.
    void kindChanged(int channel, int index);
    Entered entered(int channel) const;

    Ui::CalibrationDialog *ui;
    // Last reference level given or typed per channel; -1 is the marker for not defined.
    std::array<double, 4> rememberedSpl{{-1, -1, -1, -1}};
    // Passed to triggerLevel() as recorderIsCurrent, so false raises the displayed level by 20 dB.
    bool newCalibration = true;
    // Holds no usable pointers until the constructor has run setupUi() and assigned the rows.
    std::array<ChannelWidgets, 4> channels;
};
