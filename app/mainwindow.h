#pragma once

#include <QMainWindow>

namespace Ui {
class MainWindow;
}

// The hub of the program: owns every form, worker, thread and timer and wires them together.
// Each subsystem keeps its members and slots in its own block below (and its slot bodies in
// its own source file), so that adding a subsystem means adding its block.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // ---- main form, pages and views ----
    // Applies the stored view (desktop or tablet) to the form and the plot forms.
    void setView();

    // ---- settings, credential store, status bar, periodic routine ----

    // ---- system functions ----
public slots:
    // Kept as slots so that a remote command can answer first and act by a single shot.
    void rebootSystemWithSystemFunctions();
    void shutdownSystemWithSystemFunctions();
    // Raises the program's window and saves a picture of its screen; a failure is not reported.
    void captureScreenshot(const QString &path);
    // Saves a picture of the screen without raising any window; false when none was saved.
    bool shootScreen(const QString &path);

public:

    // ---- monitoring control ----

    // ---- sensors and power ----

    // ---- recording bookkeeping ----

    // ---- AI call detector ----

signals:
    // ---- main form, pages and views ----

    // ---- settings, credential store, status bar, periodic routine ----

    // ---- monitoring control ----

    // ---- sensors and power ----

    // ---- recording bookkeeping ----

    // ---- AI call detector ----

private slots:
    // ---- main form, pages and views ----
    void on_comboBox_view_currentIndexChanged(int index);
    void on_pushButton_5_clicked();

    // ---- settings, credential store, status bar, periodic routine ----

    // ---- monitoring control ----

    // ---- sensors and power ----

    // ---- recording bookkeeping ----

    // ---- AI call detector ----

private:
    Ui::MainWindow *ui;

    // ---- main form, pages and views ----
    int versionMajor = 4;
    int versionMinor = 2;
    int versionPatch = 0;
    QString buildDate = QStringLiteral("29.06.2026");
    // Voltage of the solar battery; NaN until a charger has reported. It decides the width
    // of the battery button of the top strip.
    float batteryVoltage = qQNaN();
    // Whether the recorder window can be brought forward (recorder process running and no
    // stop of monitoring under way); the tablet view shows the show-recorder button only then.
    bool recorderWindowAvailable() const;

    // ---- settings, credential store, status bar, periodic routine ----

    // ---- system functions ----

    // ---- monitoring control ----

    // ---- sensors and power ----

    // ---- recording bookkeeping ----

    // ---- AI call detector ----
};
