/*
 * Drives the post-processing form and the species dialog through their setters and child widgets,
 * then checks what the widgets show, what the getters return and which keys reach the settings.
 * Widgets are found by object name, so those names are part of what the tests rely on. The
 * settings are emptied before each test function and data row, which lets a newly built form start
 * from its defaults. The forms share one temporary model directory, so a test that puts files
 * there has to remove them again.
 */
#include "ai/aidetectorthread.h"
#include "ai/postprocessform.h"
#include "ai/speciesdialog.h"
#include "app/settings/settingsstore.h"

#include <QtTest>
#include <QtWidgets>

namespace {
// A missing widget ends the whole run through qFatal instead of returning null, so callers can use
// the result unchecked. Both the object name and the type T have to match.
template <typename T> T *child(QWidget *w, const char *name)
{
    auto *c = w->findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("no widget %s", name);
    return c;
}

// Reads the raw key through its own QSettings, independent of SettingsStore's accessors. A missing
// key gives an invalid QVariant, which converts to 0 or false, so tests expecting such a value
// need a separate contains check to prove that something was stored.
QVariant stored(const QString &key)
{
    return QSettings(SettingsStore::organisation, SettingsStore::application).value(key);
}
} // namespace

class TestPostProcessForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void freshForm();
    void sliderStoresThreshold_data();
    void sliderStoresThreshold();
    void settersShowWithoutStoringUnchangedValues();
    void stepEntries_data();
    void stepEntries();
    void deletionWarning();
    void logLinesFollowTheDeletionMode_data();
    void logLinesFollowTheDeletionMode();
    void logKeepsFiveHundredLines();
    void modelVersionAndAccuracyLink();
    void speciesDialogStoresUntickedClasses();
    void speciesDialogCancelKeepsList();
    void speciesDialogShowsStoredList_data();
    void speciesDialogShowsStoredList();

private:
    // Starts empty, which stands for an installation without model files, and is deleted together
    // with the test object.
    QTemporaryDir models;
};

// Runs once before the tests. If the temporary directory could not be created, the failed check
// here keeps the test functions from running.
void TestPostProcessForm::initTestCase()
{
    QCoreApplication::setOrganizationName(SettingsStore::organisation);
    QCoreApplication::setApplicationName(SettingsStore::application);
    QVERIFY(models.isValid());
}

// Qt Test calls this before each data row too, so a value stored by one row cannot become the
// starting value of the next.
void TestPostProcessForm::init()
{
    SettingsStore store;
    store.settings().clear();
    store.sync();
}

void TestPostProcessForm::freshForm()
{
    PostProcessForm form(nullptr, models.path());
    QCOMPARE(child<QTabWidget>(&form, "tabWidget")->currentIndex(), 0);
    // The untouched label has one decimal, whereas moving the slider rewrites it with three, as in
    // 0.750.
    QCOMPARE(child<QLabel>(&form, "label_detectionThreshold")->text(), QStringLiteral("0.8"));
    QCOMPARE(form.postProcessAiDetectionThreshold(), 0.8f);
    QCOMPARE(form.postProcessAiMinCallDistance(), 40);
    QCOMPARE(form.postProcessAiStep(), 1);
    QVERIFY(!form.postProcessAiEnabled());
    QCOMPARE(form.postProcessAiDeleteFiles(), 0);
    // The order matters as well as the names, because QStringList compares element by element.
    QCOMPARE(form.speciesClassList(),
             (QStringList{"Nlei", "Nnoc", "Enil", "Eser", "Vmur", "Ppip", "Pnat", "Ppyg", "Pkuh", "Myotis",
                          "Plecotus", "Bbar", "Hsav", "Tten"}));
    // Building the form stores nothing.
    QVERIFY(SettingsStore().allKeys().isEmpty());
}

// The slider counts thousandths. No row uses 800, the position for the default 0.8, because
// QSlider signals valueChanged only when the value really changes.
void TestPostProcessForm::sliderStoresThreshold_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("label");
    QTest::newRow("top") << 1000 << "1.000";
    QTest::newRow("bottom") << 0 << "0.000";
    QTest::newRow("0.75") << 750 << "0.750";
}

void TestPostProcessForm::sliderStoresThreshold()
{
    QFETCH(int, value);
    QFETCH(QString, label);
    PostProcessForm form(nullptr, models.path());
    child<QSlider>(&form, "horizontalSlider_detectionThreshold")->setValue(value);
    QCOMPARE(child<QLabel>(&form, "label_detectionThreshold")->text(), label);
    QCOMPARE(stored(QStringLiteral("ai/detectionThreshold")).toDouble(), value / 1000.0);
    // The setting holds a double while the getter returns a float, so the expected value is
    // narrowed before comparing.
    QCOMPARE(form.postProcessAiDetectionThreshold(), float(value / 1000.0));
}

void TestPostProcessForm::settersShowWithoutStoringUnchangedValues()
{
    PostProcessForm form(nullptr, models.path());
    // Equal to the default, so nothing may be stored. The later 0.75f does move the slider, to
    // 750, and is stored even though code set it.
    form.setAiDetectionThreshold(0.8f);
    form.setAiEnabled(true);
    form.setAiMinCallDistance(25);
    QVERIFY(form.postProcessAiEnabled());
    QCOMPARE(form.postProcessAiMinCallDistance(), 25);
    QCOMPARE(form.postProcessAiDetectionThreshold(), 0.8f);
    // Neither the group box nor the spin box stores what code sets.
    QVERIFY(SettingsStore().allKeys().isEmpty());
    form.setAiDetectionThreshold(0.75f);
    QCOMPARE(child<QSlider>(&form, "horizontalSlider_detectionThreshold")->value(), 750);
    QCOMPARE(stored(QStringLiteral("ai/detectionThreshold")).toDouble(), 0.75);
    // A user's click stores the switch.
    child<QGroupBox>(&form, "groupBox_AiDetector")->setChecked(false);
    // setChecked emits toggled but not clicked, so the test emits clicked itself to play the
    // user's part.
    emit child<QGroupBox>(&form, "groupBox_AiDetector")->clicked(false);
    QCOMPARE(stored(QStringLiteral("ai/on")).toBool(), false);
    // Needed beside the check above, since a missing key would also read as false.
    QVERIFY(SettingsStore().contains(QStringLiteral("ai/on")));
}

// Even steps sit at index step / 2, so 4 is entry 2 and 20 is entry 10. Entry 0 is the default
// step of 1, and a step without an entry, such as 5, leaves the selection there.
void TestPostProcessForm::stepEntries_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("entry");
    QTest::newRow("4") << 4 << 2;
    QTest::newRow("6") << 6 << 3;
    QTest::newRow("20") << 20 << 10;
    QTest::newRow("5 changes nothing") << 5 << 0;
}

void TestPostProcessForm::stepEntries()
{
    QFETCH(int, step);
    QFETCH(int, entry);
    PostProcessForm form(nullptr, models.path());
    form.setAiStep(step);
    auto *combo = child<QComboBox>(&form, "comboBox_detectorStep");
    QCOMPARE(combo->currentIndex(), entry);
    if (entry > 0) {
        QCOMPARE(form.postProcessAiStep(), step);
        // Unlike the group box and spin box setters, setting a listed step from code does store
        // it.
        QCOMPARE(stored(QStringLiteral("ai/detectorStep")).toInt(), step);
        QCOMPARE(combo->currentText(), QString::number(step) + QStringLiteral(" px"));
    } else {
        // An unlisted step must not reach the settings either, where a later form could pick it
        // up.
        QVERIFY(!SettingsStore().contains(QStringLiteral("ai/detectorStep")));
    }
}

void TestPostProcessForm::deletionWarning()
{
    PostProcessForm form(nullptr, models.path());
    auto *icon = child<QLabel>(&form, "label_warningIcon");
    auto *text = child<QLabel>(&form, "label_fileDeletionWarning");
    // isHidden is used because the form is never shown: isVisible would be false for its children
    // whatever their own state, and the checks below could not tell the modes apart.
    QVERIFY(icon->isHidden() && text->isHidden());
    QCOMPARE(icon->pixmap(Qt::ReturnByValue).size(), QSize(22, 22));
    for (int mode : {1, 2, 3}) {
        form.setAiDeleteFiles(mode);
        QVERIFY(!icon->isHidden() && !text->isHidden());
        QCOMPARE(form.postProcessAiDeleteFiles(), mode);
    }
    // The setter also takes the entry's text; "None" selects mode 0, which hides the warning
    // again.
    form.setAiDeleteFiles(QStringLiteral("None"));
    QVERIFY(icon->isHidden() && text->isHidden());
    QCOMPARE(stored(QStringLiteral("ai/deleteFiles")).toInt(), 0);
    // Changes the combo box directly rather than through the setter. Its index is the stored mode,
    // so entry 2 is stored as 2.
    child<QComboBox>(&form, "comboBox_deleteFiles")->setCurrentIndex(2);
    QCOMPARE(stored(QStringLiteral("ai/deleteFiles")).toInt(), 2);
    QVERIFY(!text->isHidden());
}

// A struck line stands for a recording that the mode deletes: mode 1 strikes lines without a call,
// mode 2 lines with one, and mode 3 both. Mode 0 strikes nothing, and errors and notices stay
// plain even in mode 3.
void TestPostProcessForm::logLinesFollowTheDeletionMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("call");
    QTest::addColumn<bool>("struck");
    QTest::newRow("mode 1, no call") << 1 << 0 << true;
    QTest::newRow("mode 1, call") << 1 << 1 << false;
    QTest::newRow("mode 2, call") << 2 << 1 << true;
    QTest::newRow("mode 3, no call") << 3 << 0 << true;
    QTest::newRow("mode 3, call") << 3 << 1 << true;
    QTest::newRow("mode 0, call") << 0 << 1 << false;
    QTest::newRow("mode 3, error") << 3 << -1 << false;
    // A log that is written again is news, not a failure, nor a deleted recording.
    QTest::newRow("mode 3, notice") << 3 << int(AiDetectorThread::noticeEntry) << false;
}

void TestPostProcessForm::logLinesFollowTheDeletionMode()
{
    QFETCH(int, mode);
    QFETCH(int, call);
    QFETCH(bool, struck);
    PostProcessForm form(nullptr, models.path());
    form.setAiDeleteFiles(mode);
    form.addAiDetectorLogEntry(QStringLiteral("ch1/a.wav - Result: 97.0% Call -> \"Myotis\""), call);
    auto *log = child<QPlainTextEdit>(&form, "aiLogEdit");
    // An empty QPlainTextEdit already counts one block, so the first entry has to fill that block
    // without leaving a blank line before or after it.
    QCOMPARE(log->blockCount(), 1);
    // Only the end is compared, because the time stamp in front differs from run to run.
    QVERIFY(log->toPlainText().endsWith(QStringLiteral(": ch1/a.wav - Result: 97.0% Call -> \"Myotis\"")));
    const QTextCharFormat format = log->document()->begin().begin().fragment().charFormat();
    // Qt splits a block into fragments where the character format changes. Stepping back from the
    // block's end reaches the last fragment, the message, while the first one is the time stamp.
    // The block must not be empty, which the check above ensures.
    const QTextCharFormat last = (--log->document()->begin().end()).fragment().charFormat();
    QCOMPARE(last.fontStrikeOut(), struck);
    QVERIFY(format.fontWeight() == QFont::Bold); // the time stamp
    // Red is reserved for failedEntry; a notice must keep another colour.
    QCOMPARE(last.foreground().color() == QColor(Qt::red), call == AiDetectorThread::failedEntry);
}

void TestPostProcessForm::logKeepsFiveHundredLines()
{
    PostProcessForm form(nullptr, models.path());
    for (int i = 0; i < 501; ++i)
        form.addAiDetectorLogEntry(QStringLiteral("line %1").arg(i), 0);
    auto *log = child<QPlainTextEdit>(&form, "aiLogEdit");
    QCOMPARE(log->blockCount(), 500);
    QVERIFY(log->document()->firstBlock().text().endsWith(QStringLiteral("line 1")));
}

void TestPostProcessForm::modelVersionAndAccuracyLink()
{
    {
        // This form is built while the directory is still empty, so both labels must be blank. The
        // second form below is built only after the files exist.
        PostProcessForm form(nullptr, models.path());
        QVERIFY(child<QLabel>(&form, "label_modelVersion")->text().isEmpty());
        QVERIFY(child<QLabel>(&form, "label_modelAccuracy")->text().isEmpty());
    }
    QFile meta(models.filePath(QStringLiteral("metadata.dat")));
    QVERIFY(meta.open(QIODevice::WriteOnly));
    meta.write(R"({"Version": "2.3 beta", "Date": "2026-01-02"})");
    // Closing flushes the buffered text to disk, so the form finds the complete file.
    meta.close();
    QFile pdf(models.filePath(QStringLiteral("Model_Accuracy.pdf")));
    QVERIFY(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.4\n");
    pdf.close();
    PostProcessForm form(nullptr, models.path());
    QCOMPARE(child<QLabel>(&form, "label_modelVersion")->text(),
             QStringLiteral("Current AI Call Detector Model Version: 2.3 beta "));
    auto *link = child<QLabel>(&form, "label_modelAccuracy");
    // The href has no quotes around it, so the path has to be percent-encoded: a raw space would
    // end the attribute early.
    QCOMPARE(link->text(), QStringLiteral(" | <a href=") +
                               QString::fromLatin1(QUrl::fromLocalFile(pdf.fileName()).toEncoded()) +
                               QStringLiteral(">Model Accuracy</a>"));
    QVERIFY(link->openExternalLinks());
    // The directory is shared with the other tests, which expect no model files in it.
    QFile::remove(pdf.fileName());
    QFile::remove(meta.fileName());
}

namespace {
// Collects the check box in column 1 of each top-level row, from top to bottom. Callers match box
// i with class i, which holds only while the dialog lists the classes in the order it was given.
QList<QCheckBox *> boxes(SpeciesDialog &dialog)
{
    QList<QCheckBox *> result;
    auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        result << qobject_cast<QCheckBox *>(tree->itemWidget(tree->topLevelItem(i), 1));
    return result;
}
// Same names and order as the form's list in freshForm. The position matters, since the tests turn
// a name into a box through indexOf.
const QStringList classes{"Nlei", "Nnoc", "Enil",   "Eser",     "Vmur", "Ppip", "Pnat",
                          "Ppyg", "Pkuh", "Myotis", "Plecotus", "Bbar", "Hsav", "Tten"};
} // namespace

void TestPostProcessForm::speciesDialogStoresUntickedClasses()
{
    {
        SpeciesDialog dialog(nullptr, classes);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Species for AI Call Detector Output"));
        const QList<QCheckBox *> b = boxes(dialog);
        QCOMPARE(b.size(), 14);
        for (QCheckBox *box : b) {
            QVERIFY(box->isChecked());
            QCOMPARE(box->toolTip(), QStringLiteral("Activate Species in AI Call Detector Output"));
        }
        dialog.accept();
    }
    // An empty list reads the same as a missing key, so contains shows that accepting with every
    // box ticked really writes the setting.
    QVERIFY(SettingsStore().contains(QStringLiteral("ai/deactivatedSpecies")));
    QVERIFY(SettingsStore().value(settingkeys::aiDeactivatedSpecies).isEmpty());

    SpeciesDialog dialog(nullptr, classes);
    const QList<QCheckBox *> b = boxes(dialog);
    // Tten is unticked before Pnat, yet the stored list must read Pnat, Tten: it follows the class
    // order, not the order of the clicks.
    b.at(classes.indexOf(QStringLiteral("Tten")))->setChecked(false);
    b.at(classes.indexOf(QStringLiteral("Pnat")))->setChecked(false);
    dialog.accept();
    QCOMPARE(SettingsStore().value(settingkeys::aiDeactivatedSpecies), (QStringList{"Pnat", "Tten"}));
}

void TestPostProcessForm::speciesDialogCancelKeepsList()
{
    // Stored before the dialog is built, so there is an earlier list that a wrongly saved cancel
    // would overwrite with all fourteen classes.
    SettingsStore().setValue(settingkeys::aiDeactivatedSpecies, QStringList{"Bbar"});
    SpeciesDialog dialog(nullptr, classes);
    for (QCheckBox *box : boxes(dialog))
        box->setChecked(false);
    dialog.reject();
    QCOMPARE(SettingsStore().value(settingkeys::aiDeactivatedSpecies), QStringList{"Bbar"});
}

void TestPostProcessForm::speciesDialogShowsStoredList_data()
{
    QTest::addColumn<QStringList>("storedList");
    QTest::addColumn<bool>("ppipTicked");
    QTest::newRow("Ppip") << QStringList{"Ppip"} << false;
    // Stored names are matched case-sensitively, so "ppip" leaves the Ppip box ticked.
    QTest::newRow("ppip matches nothing") << QStringList{"ppip"} << true;
}

void TestPostProcessForm::speciesDialogShowsStoredList()
{
    QFETCH(QStringList, storedList);
    QFETCH(bool, ppipTicked);
    SettingsStore().setValue(settingkeys::aiDeactivatedSpecies, storedList);
    SpeciesDialog dialog(nullptr, classes);
    const QList<QCheckBox *> b = boxes(dialog);
    // The other thirteen boxes must stay ticked in both rows, so one stored name cannot affect its
    // neighbours.
    for (int i = 0; i < b.size(); ++i)
        QCOMPARE(b.at(i)->isChecked(), classes.at(i) == QLatin1String("Ppip") ? ppipTicked : true);
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestPostProcessForm)
#include "test_postprocessform.moc"
