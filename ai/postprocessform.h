#pragma once

#include <QPair>
#include <QStringList>
#include <QVector>
#include <QWidget>

namespace Ui {
class PostProcessForm;
}

// The post-processing page: the AI call detector's switch and parameters, the deletion mode,
// the detector's live log, the installed model's version and accuracy link, and the species
// dialog. Every user change is stored at once under "ai/"; the setters only show values.
class PostProcessForm : public QWidget
{
    Q_OBJECT

public:
    // modelDirectory: where the detector's models lie; empty: "models/" beside the program.
    explicit PostProcessForm(QWidget *parent = nullptr, const QString &modelDirectory = QString());
    ~PostProcessForm() override;

    QStringList speciesClassList() const { return classList; }

    // When the detector was last switched on, kept in the store beside its switch ("ai/onSince":
    // the time, or empty while it is off): recordings made while it was off are not waiting for
    // it. The switch ("ai/on"), its time and the spell a switch-off ends are saved together or
    // not at all (false: refused, the store as before); a detector found on without a time of its
    // own counts as switched on now.
    static bool storeAiSwitch(bool on);
    static void reconcileAiSwitch(bool on);
    // Milliseconds since the epoch; -1 when the store has no time (written by an older version).
    static qint64 aiOnSinceMs();
    // The earlier spells of the detector on, from and to in milliseconds since the epoch, whose
    // recordings were not all analysed ("ai/onSpells"): a switch-off keeps the spell it ends, and
    // a start that finds every recording of a spell analysed drops it.
    static QVector<QPair<qint64, qint64>> aiOnSpells();
    static void dropAiOnSpells(const QVector<QPair<qint64, qint64>> &done);

signals:
    void signalOpenAiDetectorLogFile();

public slots:
    void setAiEnabled(bool enable);
    void setAiStep(int step);
    void setAiMinCallDistance(int minCallDist);
    void setAiDetectionThreshold(float detectionThreshold);
    void setAiDeleteFiles(const QString &mode);
    void setAiDeleteFiles(int mode);
    void addAiDetectorLogEntry(QString logText, int call);
    bool postProcessAiEnabled() const;
    int postProcessAiStep() const;
    float postProcessAiDetectionThreshold() const;
    int postProcessAiMinCallDistance() const;
    int postProcessAiDeleteFiles() const;

private slots:
    void on_horizontalSlider_detectionThreshold_valueChanged(int value);
    void on_groupBox_AiDetector_clicked(bool checked);
    void on_spinBox_MinCallDistance_editingFinished();
    void on_comboBox_detectorStep_currentIndexChanged(int index);
    void on_comboBox_deleteFiles_currentIndexChanged(int index);
    void on_pushButton_openAiLog_clicked();
    void on_pushButton_species_clicked();

private:
    void showDeletionWarning(bool show);

    Ui::PostProcessForm *ui;
    QStringList classList;
};
