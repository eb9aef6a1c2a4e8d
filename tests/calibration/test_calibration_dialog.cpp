/*
 * Loads a calibration into the dialog, operates its controls by object name and compares what the
 * widgets show and what sigCalib sends. Each test gets a new dialog, usually filled by initDefault
 * with four channels that differ in speaker, cable and state. Pressing the calibration button
 * opens a modal question, which calibrateNow answers from inside the nested event loop. The result
 * is then visible in two places: the 24 arguments of the signal and the labels beside the
 * channels. Object names are therefore part of what these tests rely on, and renaming a widget
 * stops them.
 */
#include "calibration/calibrationdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <functional>

// The calibration dialog driven through its widgets.

class TestCalibrationDialog : public QObject
{
    Q_OBJECT

private slots:
    // A new dialog for each test and each data row keeps remembered levels and labels from
    // reaching the next one.
    void init();
    void cleanup();

    void widgetRanges();
    void initShowsStoredCalibration();
    void channelGroupsByChannelNumber_data();
    void channelGroupsByChannelNumber();
    void speakerSwitchRemembersLevel();
    void confirmationDefaultsToNo();
    void yesSendsValuesAndShowsLabels();
    void closeEmptiesLabels();
    void failureShowsNoChannelAsSet();
    void longFailureIsReadableWhole();

private:
    // Finds a widget by both type and object name. A wrong name or type ends the whole program
    // through qFatal, so callers can use the result without a null check.
    template <typename T> T *child(const char *name)
    {
        T *w = dialog->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    // Stored calibration: channel 1 the worked example, channel 2 without speaker, channel 3
    // never calibrated, channel 4 defined with a 0 m cable.
    void initDefault(bool newCalibration = true, int channels = 4);
    // Presses "Calibrate now!" and answers the confirmation; the box is handed to check first.
    void calibrateNow(QMessageBox::StandardButton answer, std::function<void(QMessageBox *)> check = {});

    // The dialog has no parent, so cleanup has to delete it; Qt Test calls cleanup after a failed
    // test as well.
    CalibrationDialog *dialog = nullptr;
};

void TestCalibrationDialog::init()
{
    dialog = new CalibrationDialog;
}

void TestCalibrationDialog::cleanup()
{
    delete dialog;
    dialog = nullptr;
}

void TestCalibrationDialog::initDefault(bool newCalibration, int channels)
{
    // After the two leading arguments come six values per channel: speaker present, test signal,
    // reference, trigger, cable length and cable type. The speaker flag is the reverse of the
    // combo box index: 0 for channel 2 selects entry 1, "without Testsignal Speaker".
    dialog->init(newCalibration, channels, 1, -20.0, 96.0, 37.0, 2, 0, 0, -25.0, 90.0, 50.0, 10, 1, 1, -100.0,
                 -1.0, 37.0, 2, 0, 1, -30.0, 100.0, 40.0, 0, 0);
}

void TestCalibrationDialog::calibrateNow(QMessageBox::StandardButton answer,
                                         std::function<void(QMessageBox *)> check)
{
    bool answered = false;
    // The click below does not return while the question is open, so the answer must be queued
    // beforehand. The timer fires in the event loop of the message box, when the box is the active
    // modal widget. The captured references stay valid because this function is still waiting in
    // click.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        if (check)
            check(box);
        box->button(answer)->click();
        answered = true;
    });
    child<QPushButton>("pushButton")->click();
    // A failed check inside the lambda only leaves the lambda. This flag turns a box that was
    // never answered into a failure of the helper itself.
    QVERIFY(answered);
}

void TestCalibrationDialog::widgetRanges()
{
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Calibration"));
    QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
    for (const char *name : {"doubleSpinBox_2", "doubleSpinBox_7", "doubleSpinBox", "doubleSpinBox_10"}) {
        auto *fs = child<QDoubleSpinBox>(name);
        QCOMPARE(fs->minimum(), -100.0);
        QCOMPARE(fs->maximum(), 0.0);
        QCOMPARE(fs->decimals(), 1);
        // The spin box shows its special text when it stands at its minimum. A new dialog starts
        // at -100, the marker for an undefined test signal, and so shows words instead of a
        // number.
        QCOMPARE(fs->text(), QStringLiteral("Not defined"));
        QCOMPARE(fs->buttonSymbols(), QAbstractSpinBox::NoButtons);
    }
    for (const char *name : {"doubleSpinBox_3", "doubleSpinBox_8", "doubleSpinBox_5", "doubleSpinBox_11"}) {
        auto *spl = child<QDoubleSpinBox>(name);
        QCOMPARE(spl->minimum(), -1.0);
        QCOMPARE(spl->maximum(), 200.0);
        // The minimum of -1 plays the same part for the reference level.
        QCOMPARE(spl->text(), QStringLiteral("Not defined"));
    }
    for (const char *name : {"spinBox_lengthCh1", "spinBox_lengthCh4"}) {
        auto *length = child<QSpinBox>(name);
        QCOMPARE(length->minimum(), 0);
        QCOMPARE(length->maximum(), 200);
        // For the cable length the minimum is 0, so a real length of 0 m cannot be told apart from
        // an undefined one.
        QCOMPARE(length->text(), QStringLiteral("Not defined"));
    }
    auto *trigger = child<QDoubleSpinBox>("doubleSpinBox_12");
    QCOMPARE(trigger->minimum(), 0.0);
    QCOMPARE(trigger->maximum(), 200.0);
    QCOMPARE(trigger->suffix(), QStringLiteral(" dBSPL"));
    QCOMPARE(child<QComboBox>("comboBox_cableCh2")->itemText(1), QStringLiteral("Offshore"));
    QCOMPARE(child<QComboBox>("comboBox_3")->itemText(1),
             QStringLiteral("Microphone without Testsignal Speaker"));
    // Only channel 1 explains its fields.
    QVERIFY(child<QDoubleSpinBox>("doubleSpinBox_4")
                ->toolTip()
                .startsWith(QStringLiteral("ProBat supports a trigger threshold level of 37 or 50 "
                                           "dBSPL.\nFor further information visit ")));
    QVERIFY(child<QDoubleSpinBox>("doubleSpinBox_9")->toolTip().isEmpty());
}

void TestCalibrationDialog::initShowsStoredCalibration()
{
    initDefault();
    QCOMPARE(child<QDoubleSpinBox>("doubleSpinBox_2")->value(), -20.0);
    QCOMPARE(child<QDoubleSpinBox>("doubleSpinBox_3")->value(), 96.0);
    QCOMPARE(child<QSpinBox>("spinBox_lengthCh1")->value(), 2);
    // Channel 2 has no speaker: 96 and no edit, whatever was stored.
    QCOMPARE(child<QComboBox>("comboBox_2")->currentIndex(), 1);
    // 90 was stored for this channel, but without a speaker the field is fixed at 96.
    QCOMPARE(child<QDoubleSpinBox>("doubleSpinBox_8")->value(), 96.0);
    QVERIFY(!child<QDoubleSpinBox>("doubleSpinBox_8")->isEnabled());
    QCOMPARE(child<QComboBox>("comboBox_cableCh2")->currentIndex(), 1);
    // Channel 3 was never calibrated.
    for (const char *name : {"doubleSpinBox", "doubleSpinBox_5"})
        QCOMPARE(child<QDoubleSpinBox>(name)->text(), QStringLiteral("Not defined"));
    // A length of 2 was stored for this channel; as the channel itself is undefined, the length is
    // not shown either.
    QCOMPARE(child<QSpinBox>("spinBox_lengthCh3")->text(), QStringLiteral("Not defined"));
    // Channel 4: a 0 m cable also reads "Not defined".
    QCOMPARE(child<QSpinBox>("spinBox_lengthCh4")->text(), QStringLiteral("Not defined"));
    QCOMPARE(child<QDoubleSpinBox>("doubleSpinBox_12")->value(), 40.0);
}

void TestCalibrationDialog::channelGroupsByChannelNumber_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("enabled");

    QTest::newRow("1") << 1 << "1000";
    QTest::newRow("2") << 2 << "1100";
    QTest::newRow("3") << 3 << "1110";
    QTest::newRow("4") << 4 << "1111";
    // 7 is not a valid number of channels and must leave the groups as they were, here as set for
    // two channels.
    QTest::newRow("other keeps") << 7 << "1100";
}

void TestCalibrationDialog::channelGroupsByChannelNumber()
{
    QFETCH(int, channels);
    QFETCH(QString, enabled);
    // The first call creates the state that the invalid number has to preserve. Without it the
    // expected "1100" would depend on how a new dialog starts.
    if (channels > 4)
        initDefault(true, 2);
    initDefault(true, channels);
    QString state;
    for (const char *name : {"groupBox", "groupBox_2", "groupBox_3", "groupBox_4"})
        state += child<QGroupBox>(name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(state, enabled);
}

void TestCalibrationDialog::speakerSwitchRemembersLevel()
{
    initDefault();
    auto *kind = child<QComboBox>("comboBox_2");
    auto *spl = child<QDoubleSpinBox>("doubleSpinBox_8");
    // Back to a speaker: the level init loaded, not 96.
    kind->setCurrentIndex(0);
    QVERIFY(spl->isEnabled());
    QCOMPARE(spl->value(), 90.0);

    // A finished edit is what comes back next time.
    spl->setValue(85.5);
    // setValue does not emit editingFinished, so the test does it in place of a user leaving the
    // field. The level is remembered on this signal.
    emit spl->editingFinished();
    kind->setCurrentIndex(1);
    // The fixed 96 replaces 85.5 on screen only and must not overwrite the remembered level, as
    // the switch back shows.
    QCOMPARE(spl->value(), 96.0);
    kind->setCurrentIndex(0);
    QCOMPARE(spl->value(), 85.5);
}

void TestCalibrationDialog::confirmationDefaultsToNo()
{
    initDefault();
    QSignalSpy calib(dialog, &CalibrationDialog::sigCalib);
    calibrateNow(QMessageBox::No, [](QMessageBox *box) {
        QCOMPARE(box->windowTitle(), QStringLiteral("Warning"));
        QCOMPARE(box->text(), QStringLiteral("Do you really want to recalibrate the system?"));
        QCOMPARE(box->informativeText(), QStringLiteral("The current calibration will be deleted."));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        // No as the default button means that pressing Enter by mistake keeps the current
        // calibration.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    });
    QCOMPARE(calib.count(), 0);
    QVERIFY(child<QLabel>("label")->text().isEmpty());
}

void TestCalibrationDialog::yesSendsValuesAndShowsLabels()
{
    // false selects the old recorder, which the percentage in the label below depends on.
    initDefault(false);
    // Channel 3 without speaker: 96 counts although its stored level was -1.
    child<QComboBox>("comboBox_3")->setCurrentIndex(1);
    child<QDoubleSpinBox>("doubleSpinBox")->setValue(-40.0);
    QSignalSpy calib(dialog, &CalibrationDialog::sigCalib);
    calibrateNow(QMessageBox::Yes);
    QCOMPARE(calib.count(), 1);

    const QList<QVariant> args = calib.takeFirst();
    QCOMPARE(args.size(), 24);
    // The order is that of the init call, six values per channel. Three values differ from what
    // was loaded: the reference of channel 2 is 96 instead of 90, and channel 3 has no speaker and
    // a length of 0, as its field read "Not defined".
    const QList<QVariant> expected{1, -20.0, 96.0, 37.0, 2, 0, 0, -25.0, 96.0,  50.0, 10, 1,
                                   0, -40.0, 96.0, 37.0, 0, 0, 1, -30.0, 100.0, 40.0, 0,  0};
    // The arguments mix whole numbers and doubles, so both sides are converted to double before
    // they are compared.
    for (int i = 0; i < 24; ++i)
        QCOMPARE(args.at(i).toDouble(), expected.at(i).toDouble());

    // An old recorder: the worked example gives 0.158 %.
    auto *label = child<QLabel>("label");
    // 37 - 116 + 3 + 20 = -56 dB is 0.158489 %, shown with three decimals. The expected text is
    // built with the system locale, so the test also passes where the decimal sign is a comma.
    QCOMPARE(label->text(), QStringLiteral("Trigger Event Level was set to ") +
                                QLocale::system().toString(0.158, 'f', 3) + QStringLiteral(" %."));
    QCOMPARE(label->styleSheet(), QStringLiteral("font-weight: bold;color: rgb(122, 184, 0)"));
    // Channel 3 is now defined by the -40 entered above and the fixed 96, so it gets a level
    // although it was stored as uncalibrated.
    QVERIFY(child<QLabel>("label_15")->text().startsWith(QStringLiteral("Trigger Event Level was set to ")));

    // Channel 1 back to "Not defined".
    child<QDoubleSpinBox>("doubleSpinBox_2")->setValue(-100.0);
    calibrateNow(QMessageBox::Yes);
    QCOMPARE(label->text(), QStringLiteral("Channel 1 not calibrated"));
    QCOMPARE(label->styleSheet(), QStringLiteral("font-weight: bold;color: red"));
    // takeFirst emptied the spy, so this one entry comes from the second confirmation. The signal
    // is sent even though channel 1 is undefined.
    QCOMPARE(calib.count(), 1);
}

void TestCalibrationDialog::closeEmptiesLabels()
{
    initDefault(true);
    // Fills the labels without a confirmation. For a current recorder the same calibration gives
    // 0.015849 %, rounded to 0.016.
    dialog->setLabels();
    QCOMPARE(child<QLabel>("label")->text(), QStringLiteral("Trigger Event Level was set to ") +
                                                 QLocale::system().toString(0.016, 'f', 3) +
                                                 QStringLiteral(" %."));
    QCOMPARE(child<QLabel>("label_15")->text(), QStringLiteral("Channel 3 not calibrated"));
    dialog->show();
    child<QPushButton>("pushButton_3")->click();
    QVERIFY(!dialog->isVisible());
    // The dialog object lives on after closing, so texts that were not cleared would appear again
    // when it is next shown.
    for (const char *name : {"label", "label_14", "label_15", "label_16", "label_8"})
        QVERIFY(child<QLabel>(name)->text().isEmpty());
}

void TestCalibrationDialog::failureShowsNoChannelAsSet()
{
    initDefault();
    // The labels are filled first, otherwise finding them empty after the failure would prove
    // nothing.
    dialog->setLabels();
    dialog->showCalibrationFailure(QStringLiteral("Calibration failed"));
    for (const char *name : {"label", "label_14", "label_15", "label_16"})
        QVERIFY(child<QLabel>(name)->text().isEmpty());
    QCOMPARE(child<QLabel>("label_8")->text(), QStringLiteral("Calibration failed"));
}

// A failure naming a file is read whole inside the dialog, which keeps its size.
void TestCalibrationDialog::longFailureIsReadableWhole()
{
    initDefault();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // The size is taken once the window is on screen, as a layout may still change it before that.
    const QSize size = dialog->size();
    dialog->showCalibrationFailure(QStringLiteral(
        "Calibration failed: recorder configuration 'recorderconfigbird4.ini' could not be written"));
    // A new text only schedules a layout pass. Activating the layout does it now, and the short
    // wait lets the remaining events be handled before anything is measured.
    dialog->layout()->activate();
    QTest::qWait(20);
    auto *label = child<QLabel>("label_8");
    // The position is converted to dialog coordinates, since the label may sit inside another
    // widget.
    const QRect shown(label->mapTo(dialog, QPoint()), label->size());
    QVERIFY2(dialog->rect().contains(shown), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                            .arg(shown.x())
                                                            .arg(shown.y())
                                                            .arg(shown.width())
                                                            .arg(shown.height())));
    // A wrapping label can have any width, so only the height needed at its present width counts.
    // Without wrapping, the minimum size hint says what the whole text needs.
    const QSize need =
        label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->minimumSizeHint();
    QVERIFY2(label->width() >= need.width() && label->height() >= need.height(),
             qPrintable(QStringLiteral("%1x%2, needs %3x%4")
                            .arg(label->width())
                            .arg(label->height())
                            .arg(need.width())
                            .arg(need.height())));
    QCOMPARE(dialog->size(), size);
}

// Widgets need a QApplication, so this test uses QTEST_MAIN and not the variant without a GUI.
QTEST_MAIN(TestCalibrationDialog)
#include "test_calibration_dialog.moc"
