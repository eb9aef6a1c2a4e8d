/*
 * Connects the detector's settings page with the settings store. Setters put stored values into
 * the widgets, getters give the widgets' current values, and the slots write the user's changes to
 * the store and show what it holds if it refuses. The form also keeps the times at which the
 * detector was on: the start of the running spell and a list of ended ones. storeAiSwitch writes
 * them together with the switch, reconcileAiSwitch repairs them against it, and the static
 * functions read them or drop spells that are done.
 */
#include "ai/postprocessform.h"

#include "ai/aidetectorthread.h"
#include "ai/speciesdialog.h"
#include "app/settings/settingedit.h"
#include "app/settings/settingsstore.h"

#include "ui_postprocessform.h"

#include <QDateTime>
#include <QFileInfo>
#include <QGroupBox>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>

namespace {

// In the order of the combo box entries, as the index is used for both; a change to one needs the
// same change to the other.
const int steps[] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20};

// Index 3 gives 6. Index 10 gives 20, and so does -1, which a combo box reports without a
// selection.
int stepOfIndex(int index)
{
    return index >= 0 && index < 10 ? steps[index] : 20;
}

} // namespace

PostProcessForm::PostProcessForm(QWidget *parent, const QString &modelDirectory)
    : QWidget(parent), ui(new Ui::PostProcessForm)
{
    ui->setupUi(this);
    ui->tabWidget->setCurrentIndex(0);

    QString version;
    QString modelDir;
    {
        // A detector that lives just for this block, to ask for version, directory and class
        // names; they are copied out because it is gone afterwards.
        AiDetectorThread detector(modelDirectory);
        version = detector.getAiModelVersion();
        modelDir = detector.modelDirectory();
        // Top-level classes are left out, so the list for the species dialog holds the remaining
        // names in the detector's order.
        const QStringList toplevel = detector.getAiToplevelClassNames();
        for (const QString &name : detector.getAiClassNames())
            if (!toplevel.contains(name))
                classList << name;
    }
    if (!version.isEmpty())
        ui->label_modelVersion->setText(QStringLiteral("Current AI Call Detector Model Version: ") + version +
                                        QLatin1Char(' '));
    const QString accuracy = modelDir + QStringLiteral("Model_Accuracy.pdf");
    if (QFileInfo::exists(accuracy)) {
        // The href has no quotes, so a space in the path would end it; the encoded URL has %20
        // there.
        ui->label_modelAccuracy->setText(
            QStringLiteral(" | <a href=") +
            QString::fromLatin1(QUrl::fromLocalFile(QFileInfo(accuracy).absoluteFilePath()).toEncoded()) +
            QStringLiteral(">Model Accuracy</a>"));
        ui->label_modelAccuracy->setTextFormat(Qt::RichText);
        ui->label_modelAccuracy->setTextInteractionFlags(Qt::TextBrowserInteraction);
        ui->label_modelAccuracy->setOpenExternalLinks(true);
    }
    ui->label_warningIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(22, 22));
    showDeletionWarning(false);
}

PostProcessForm::~PostProcessForm()
{
    delete ui;
}

void PostProcessForm::showDeletionWarning(bool show)
{
    ui->label_warningIcon->setVisible(show);
    ui->label_fileDeletionWarning->setVisible(show);
}

void PostProcessForm::setAiEnabled(bool enable)
{
    // setChecked does not emit clicked, so loading the switch does not store it again or start a
    // new spell.
    ui->groupBox_AiDetector->setChecked(enable);
}

// A step that is not in the table leaves the selection as it is.
void PostProcessForm::setAiStep(int step)
{
    for (int i = 0; i < 11; ++i)
        if (steps[i] == step)
            ui->comboBox_detectorStep->setCurrentIndex(i);
}

void PostProcessForm::setAiMinCallDistance(int minCallDist)
{
    ui->spinBox_MinCallDistance->setValue(minCallDist);
}

// The slider counts thousandths: 0.5 becomes 500.
void PostProcessForm::setAiDetectionThreshold(float detectionThreshold)
{
    ui->horizontalSlider_detectionThreshold->setValue(int(detectionThreshold * 1000.0f));
}

void PostProcessForm::setAiDeleteFiles(const QString &mode)
{
    ui->comboBox_deleteFiles->setCurrentText(mode);
    showDeletionWarning(mode != QLatin1String("None"));
}

void PostProcessForm::setAiDeleteFiles(int mode)
{
    ui->comboBox_deleteFiles->setCurrentIndex(mode);
    showDeletionWarning(mode != 0);
}

// Adds an entry stamped with the time of its arrival. Failures are red and notices plain; for
// other entries call decides, together with the deletion mode selected at that moment, whether the
// text is struck through.
void PostProcessForm::addAiDetectorLogEntry(QString logText, int call)
{
    const QString entry = QStringLiteral("<b>") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                          QStringLiteral(":</b> ") + logText;
    const int mode = postProcessAiDeleteFiles();
    QString html;
    if (call == AiDetectorThread::failedEntry) {
        html = QStringLiteral("<p style=\"color:red;\">") + entry + QStringLiteral("</p>");
    } else if (call == AiDetectorThread::noticeEntry) {
        html = QStringLiteral("<p>") + entry + QStringLiteral("</p>");
    } else {
        // An entry with call 0 is struck through in modes 1 and 3, one with another value in modes
        // 2 and 3.
        const bool deleted = call == 0 ? (mode == 1 || mode == 3) : (mode == 2 || mode == 3);
        html = deleted ? QStringLiteral("<s><p>") + entry + QStringLiteral("</p></s>")
                       : QStringLiteral("<p>") + entry + QStringLiteral("</p>");
    }
    ui->aiLogEdit->appendHtml(html);
    ui->aiLogEdit->ensureCursorVisible();
}

bool PostProcessForm::postProcessAiEnabled() const
{
    return ui->groupBox_AiDetector->isChecked();
}

int PostProcessForm::postProcessAiStep() const
{
    return stepOfIndex(ui->comboBox_detectorStep->currentIndex());
}

float PostProcessForm::postProcessAiDetectionThreshold() const
{
    return float(double(ui->horizontalSlider_detectionThreshold->value()) / 1000.0);
}

int PostProcessForm::postProcessAiMinCallDistance() const
{
    return ui->spinBox_MinCallDistance->value();
}

int PostProcessForm::postProcessAiDeleteFiles() const
{
    return ui->comboBox_deleteFiles->currentIndex();
}

// A change the store refuses is set back in its widget at once: the detector reads the widgets,
// so it only ever runs with what the store holds.
void PostProcessForm::on_horizontalSlider_detectionThreshold_valueChanged(int value)
{
    QSlider *slider = ui->horizontalSlider_detectionThreshold;
    // The stored value is scaled in float: 0.7 as a float lies just below 0.7, but the product
    // rounds to 700 before int cuts it.
    settingedit::store(settingkeys::aiDetectionThreshold, double(value) / 1000.0, {slider},
                       [slider](double stored) { slider->setValue(int(float(stored) * 1000.0f)); });
    // Reads the slider and not value, as a refused change may have moved it back.
    ui->label_detectionThreshold->setText(QString::number(double(slider->value()) / 1000.0, 'f', 3));
}

void PostProcessForm::on_groupBox_AiDetector_clicked(bool checked)
{
    QGroupBox *box = ui->groupBox_AiDetector;
    if (!storeAiSwitch(checked))
        settingedit::setBack(
            {box}, [box](bool stored) { box->setChecked(stored); }, SettingsStore().value(settingkeys::aiOn));
}

// Writes switch, start time and spell list as one change and returns whether the store took it.
// Switching on sets the start to now; switching off appends "start/now" to the spells and empties
// the start.
bool PostProcessForm::storeAiSwitch(bool on)
{
    SettingsStore store;
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    // Read before the change below overwrites it, as it is the start of the spell that ends.
    const QString since = store.value(settingkeys::aiOnSince);
    // A switch-off kept without its spell would leave that spell's recordings unanalysed for good.
    store.beginChange();
    store.setValue(settingkeys::aiOn, on);
    if (!on && !since.isEmpty()) {
        // The recordings of the spell that ends may still wait for the detector when it is on again.
        QStringList spells = store.value(settingkeys::aiOnSpells);
        spells << since + QLatin1Char('/') + now;
        store.setValue(settingkeys::aiOnSpells, spells);
    }
    store.setValue(settingkeys::aiOnSince, on ? now : QString());
    return store.commitChange();
}

// Brings the start time in line with the switch. Off ends with an empty time; on with an empty
// time starts a spell now. On with no time ever written is left alone, so aiOnSinceMs can still
// answer -1 for it.
void PostProcessForm::reconcileAiSwitch(bool on)
{
    SettingsStore store;
    // Tells a key that was never written from one written empty, which value alone does not show.
    const bool known = store.contains(settingkeys::aiOnSince.name);
    const QString since = store.value(settingkeys::aiOnSince);
    // Found off with a time: when it went off is not known, so no spell is kept.
    if (!on && (!known || !since.isEmpty()))
        store.setValue(settingkeys::aiOnSince, QString());
    else if (on && known && since.isEmpty())
        storeAiSwitch(true);
}

namespace {

// A spell as "ai/onSpells" keeps it: "from/to", both UTC with milliseconds.
bool parseSpell(const QString &text, QPair<qint64, qint64> *spell)
{
    const QDateTime from = QDateTime::fromString(text.section(QLatin1Char('/'), 0, 0), Qt::ISODateWithMs);
    // Takes everything after the first slash, so a text with a second slash gives an invalid date
    // and is refused.
    const QDateTime to = QDateTime::fromString(text.section(QLatin1Char('/'), 1), Qt::ISODateWithMs);
    if (!from.isValid() || !to.isValid())
        return false;
    *spell = {from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch()};
    return true;
}

} // namespace

// Pairs of start and end in milliseconds since the epoch; entries that cannot be parsed are
// skipped.
QVector<QPair<qint64, qint64>> PostProcessForm::aiOnSpells()
{
    QVector<QPair<qint64, qint64>> spells;
    for (const QString &text : SettingsStore().value(settingkeys::aiOnSpells)) {
        QPair<qint64, qint64> spell;
        if (parseSpell(text, &spell))
            spells << spell;
    }
    return spells;
}

// Removes the given spells from the stored list, and with them entries that cannot be parsed. The
// list is read again here, so a spell added after the caller fetched its own stays.
void PostProcessForm::dropAiOnSpells(const QVector<QPair<qint64, qint64>> &done)
{
    SettingsStore store;
    const QStringList spells = store.value(settingkeys::aiOnSpells);
    QStringList kept;
    for (const QString &text : spells) {
        QPair<qint64, qint64> spell;
        // Compared as parsed times and not as text, as the caller has the pairs from aiOnSpells.
        if (parseSpell(text, &spell) && !done.contains(spell))
            kept << text;
    }
    if (kept != spells)
        store.setValue(settingkeys::aiOnSpells, kept);
}

// Start of the running spell in milliseconds since the epoch, or -1 if no time was ever written.
qint64 PostProcessForm::aiOnSinceMs()
{
    SettingsStore store;
    if (!store.contains(settingkeys::aiOnSince.name))
        return -1;
    const QDateTime since = QDateTime::fromString(store.value(settingkeys::aiOnSince), Qt::ISODateWithMs);
    // Off, or a time no version wrote: nothing made until now waited for the detector.
    return since.isValid() ? since.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

void PostProcessForm::on_spinBox_MinCallDistance_editingFinished()
{
    settingedit::store(settingkeys::aiMinimumCallDistance, ui->spinBox_MinCallDistance->value(),
                       {ui->spinBox_MinCallDistance},
                       [this](int stored) { ui->spinBox_MinCallDistance->setValue(stored); });
}

// A refused step comes back as a step value and not an index, so setAiStep looks up its entry.
void PostProcessForm::on_comboBox_detectorStep_currentIndexChanged(int index)
{
    settingedit::store(settingkeys::aiDetectorStep, stepOfIndex(index), {ui->comboBox_detectorStep},
                       [this](int stored) { setAiStep(stored); });
}

void PostProcessForm::on_comboBox_deleteFiles_currentIndexChanged(int index)
{
    settingedit::store(settingkeys::aiDeleteFiles, index, {ui->comboBox_deleteFiles},
                       [this](int stored) { ui->comboBox_deleteFiles->setCurrentIndex(stored); });
    // Follows the selection that stands after storing, which may be the old one again.
    showDeletionWarning(ui->comboBox_deleteFiles->currentIndex() != 0);
}

void PostProcessForm::on_pushButton_openAiLog_clicked()
{
    emit signalOpenAiDetectorLogFile();
}

void PostProcessForm::on_pushButton_species_clicked()
{
    SpeciesDialog dialog(this, classList);
    dialog.exec();
}
