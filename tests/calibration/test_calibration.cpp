/*
 * Checks how entered microphone levels become recorder settings and how measured test levels are
 * judged against them. Each test starts from a temporary folder with fresh copies of the ten
 * default configuration files. Levels pass through the cable correction first, then either into
 * the trigger level and the keys written to the files, or into the comparison used for page, log
 * and text message. The write tests read the keys back from disk, so they cover the calculation
 * and the file handling together. Expected values are literal numbers, and a change to a factor or
 * a rounding rule shows up in several tables at once.
 */
#include "calibration/calibrationvalues.h"
#include "calibration/mictest.h"
#include "monitoring/recorderconfig.h"
#include "platform/ini/inifiles.h"
#include "tests/platform/mountedfolder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Level arithmetic, the recorder keys in the ten configuration files, and the judgement of
// microphone-test levels.

class TestCalibration : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again for every data row, so no row sees
    // files that another one has changed.
    void init();

    void levels_data();
    void levels();
    void cableCorrection_data();
    void cableCorrection();
    void definedNeedsBothLevels();
    void keysInAllTenFiles();
    void undefinedChannelsKeepTheirKeys();
    void writeFailureIsReported_data();
    void writeFailureIsReported();

    void evaluationBoundaries_data();
    void evaluationBoundaries();
    void logJudgements();
    void smsReply_data();
    void smsReply();

private:
    // Sets only the entered values. The corrected levels are not filled in here, so a test that
    // reads them must call calibration::applyCableCorrection first.
    static CalibrationValues channel(double testsig, double reference, double trigger, int length, int type);
    QString config(int index) const { return files->mainPath(index); }
    QString key(int index, const QString &section, const QString &name) const
    {
        // The fallback text is no number, so a missing key cannot be mistaken for an expected
        // value.
        return readIniString(config(index), section, name, QStringLiteral("absent"));
    }

    // Assigning a new folder in init destroys the previous QTemporaryDir, which deletes its files
    // from disk.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<RecorderConfigFiles> files;
};

CalibrationValues TestCalibration::channel(double testsig, double reference, double trigger, int length,
                                           int type)
{
    CalibrationValues v;
    v.testsigLevel = testsig;
    v.referenceSignalLevel = reference;
    v.triggerLevelThreshold = trigger;
    v.cableLength = length;
    v.cableType = type;
    return v;
}

void TestCalibration::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // The order matters: the defaults must exist before they can be copied, and the data folder
    // must exist to receive them. QFile::copy refuses to overwrite, so the copies also rely on the
    // folder being new.
    QVERIFY(writeDefaultRecorderConfigs(dir->path()));
    QDir().mkpath(dir->path() + QStringLiteral("/data"));
    files = std::make_unique<RecorderConfigFiles>(dir->path() + QStringLiteral("/data"), dir->path());
    for (int i = 0; i < RecorderConfigFiles::count; ++i)
        QVERIFY(QFile::copy(files->defaultPath(i), files->mainPath(i)));
}

void TestCalibration::levels_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("current");
    QTest::addColumn<double>("fullscale");
    QTest::addColumn<double>("dB");
    QTest::addColumn<QString>("fpegel");

    // Full scale is the reference minus the test signal: 96 - (-20) = 116. The trigger of 37 lies
    // 79 below that, and the expected -76 is 3 higher. As a percentage, 100 * 10^(-76/20) gives
    // 0.015849.
    QTest::newRow("2 m, current recorder") << 2 << 0 << true << 116.0 << -76.0 << "0.015849";
    // An old recorder gets a value 20 dB higher for the same calibration, which is a factor of ten
    // in fpegel.
    QTest::newRow("2 m, old recorder") << 2 << 0 << false << 116.0 << -56.0 << "0.158489";
    // The cable moves both levels, to -20.3 and 95.88, so full scale becomes 95.88 + 20.3 = 116.18
    // and the trigger value falls by the same 0.18.
    QTest::newRow("10 m standard") << 10 << 0 << true << 116.18 << -76.18 << "0.015524";
}

void TestCalibration::levels()
{
    QFETCH(int, length);
    QFETCH(int, type);
    QFETCH(bool, current);
    QFETCH(double, fullscale);
    QFETCH(double, dB);
    QFETCH(QString, fpegel);

    CalibrationValues v = channel(-20.0, 96.0, 37.0, length, type);
    calibration::applyCableCorrection(v);
    const calibration::TriggerLevel t = calibration::triggerLevel(v, current);
    // Sums such as 95.88 + 20.3 are not exact in binary, hence the tolerance. fpegel is compared
    // as text with six decimals, the form in which the configuration files hold it.
    QVERIFY(qAbs(t.fullscaleSPL - fullscale) < 1e-9);
    QVERIFY(qAbs(t.dB - dB) < 1e-9);
    QCOMPARE(QString::number(t.fpegel, 'f', 6), fpegel);
}

void TestCalibration::cableCorrection_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("testsig");
    QTest::addColumn<double>("reference");

    QTest::newRow("5 m not corrected") << 5 << 0 << -20.0 << 96.0;
    // The correction starts above 5 m but then counts the whole length, not just the excess. Six
    // metres of standard cable take 6 * 0.03 = 0.18 from the test signal and 6 * 0.012 = 0.072
    // from the reference.
    QTest::newRow("6 m standard") << 6 << 0 << -20.18 << 95.928;
    // The offshore cable loses less of the test signal, 6 * 0.023 = 0.138, while the reference
    // falls by the same 0.072 as with the standard cable.
    QTest::newRow("6 m offshore") << 6 << 1 << -20.138 << 95.928;
    QTest::newRow("10 m standard") << 10 << 0 << -20.3 << 95.88;
    QTest::newRow("0 m") << 0 << 1 << -20.0 << 96.0;
}

void TestCalibration::cableCorrection()
{
    QFETCH(int, length);
    QFETCH(int, type);
    QFETCH(double, testsig);
    QFETCH(double, reference);

    CalibrationValues v = channel(-20.0, 96.0, 37.0, length, type);
    calibration::applyCableCorrection(v);
    QVERIFY2(qAbs(v.corrected_testsigLevel - testsig) < 1e-9,
             qPrintable(QString::number(v.corrected_testsigLevel)));
    QVERIFY2(qAbs(v.corrected_referenceSignalLevel - reference) < 1e-9,
             qPrintable(QString::number(v.corrected_referenceSignalLevel)));
    // The entered levels stay as they were.
    QCOMPARE(v.testsigLevel, -20.0);
    QCOMPARE(v.referenceSignalLevel, 96.0);
}

void TestCalibration::definedNeedsBothLevels()
{
    QVERIFY(calibration::isDefined(-20.0, 96.0));
    // -100 for the test signal and -1 for the reference are the markers for "not defined". Either
    // one alone is enough to make the channel undefined.
    QVERIFY(!calibration::isDefined(-100.0, 96.0));
    QVERIFY(!calibration::isDefined(-20.0, -1.0));
    // Near the markers is a value like any other.
    QVERIFY(calibration::isDefined(-99.9, -0.9));
    // A long cable moves the markers, but the test is on the entered levels.
    CalibrationValues v = channel(-100.0, -1.0, 37.0, 10, 0);
    // For 10 m of standard cable the correction is 0.3 and 0.12, so the corrected markers would
    // read -100.3 and -1.12 and no longer be recognised.
    calibration::applyCableCorrection(v);
    QVERIFY(!calibration::isDefined(v));
}

void TestCalibration::keysInAllTenFiles()
{
    // Channels 2 and 4 keep the values of a default CalibrationValues, which has to count as
    // undefined; the check of fullscalespl2 in the last five files depends on it.
    ChannelCalibrations channels;
    channels[0] = channel(-20.0, 96.0, 37.0, 2, 0);
    channels[2] = channel(-20.0, 96.0, 37.0, 10, 0);
    QVERIFY(calibration::writeRecorderCalibrationKeys(*files, channels, true));

    const QString cfg = QStringLiteral("Configuration");
    // The first five files hold one key per channel, numbered from 0, so channel 3 is found under
    // index 2.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(key(i, cfg, QStringLiteral("fpegel0")), QStringLiteral("0.015849"));
        QCOMPARE(key(i, cfg, QStringLiteral("fullscalespl0")), QStringLiteral("116.000000"));
        QCOMPARE(key(i, cfg, QStringLiteral("fullscalespl2")), QStringLiteral("116.180000"));
        QCOMPARE(key(i, cfg, QStringLiteral("fpegel2")), QStringLiteral("0.015524"));
    }
    // The last five files hold two keys per channel: index c of the array goes to 2c and 2c + 1.
    // The same key name therefore means different channels in the two groups, and fullscalespl2
    // belongs to channel 3 above but to channel 2 here.
    for (int i = 5; i < 10; ++i) {
        // Channel 1 under 0 and 1, channel 3 under 4 and 5.
        for (const char *k : {"fpegel0", "fpegel1"})
            QCOMPARE(key(i, cfg, QLatin1String(k)), QStringLiteral("0.015849"));
        for (const char *k : {"fpegel4", "fpegel5"})
            QCOMPARE(key(i, cfg, QLatin1String(k)), QStringLiteral("0.015524"));
        for (const char *k : {"fullscalespl4", "fullscalespl5"})
            QCOMPARE(key(i, cfg, QLatin1String(k)), QStringLiteral("116.180000"));
        // Channel 2 is not defined: its pair keeps the default's values.
        QCOMPARE(key(i, cfg, QStringLiteral("fullscalespl2")), QStringLiteral("112.000000"));
    }
    for (int i = 0; i < 10; ++i) {
        // "TrgCal" takes channel 1 as entered, not corrected.
        QCOMPARE(key(i, QStringLiteral("TrgCal"), QStringLiteral("level")), QStringLiteral("37.000000"));
        QCOMPARE(key(i, QStringLiteral("TrgCal"), QStringLiteral("ref")), QStringLiteral("96.000000"));
    }
}

void TestCalibration::undefinedChannelsKeepTheirKeys()
{
    ChannelCalibrations first;
    for (CalibrationValues &c : first)
        c = channel(-20.0, 96.0, 40.0, 2, 0);
    QVERIFY(calibration::writeRecorderCalibrationKeys(*files, first, false));

    // Channel 1 and 4 now at "Not defined", channel 2 recalibrated.
    ChannelCalibrations second;
    // The trigger of 50 differs from the 40 written before, so it would show up in "TrgCal" if an
    // undefined channel 1 were written after all.
    second[0] = channel(-100.0, -1.0, 50.0, 0, 0);
    second[1] = channel(-30.0, 96.0, 37.0, 2, 0);
    // Only the reference is at its marker here, while the test signal looks like a real level.
    second[3] = channel(-20.0, -1.0, 37.0, 2, 0);
    QVERIFY(calibration::writeRecorderCalibrationKeys(*files, second, true));

    const QString cfg = QStringLiteral("Configuration");
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(key(i, cfg, QStringLiteral("fullscalespl0")), QStringLiteral("116.000000"));
        // The recalibrated channel gives 96 - (-30) = 126, which proves that the second write did
        // reach the files.
        QCOMPARE(key(i, cfg, QStringLiteral("fullscalespl1")), QStringLiteral("126.000000"));
        // This is still the old-recorder value of the first write: 40 - 116 + 3 + 20 = -53 dB, or
        // 0.223872 %. The second write, for a current recorder, would have left a tenth of that.
        QCOMPARE(key(i, cfg, QStringLiteral("fpegel3")), QStringLiteral("0.223872"));
    }
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(key(i, QStringLiteral("TrgCal"), QStringLiteral("level")), QStringLiteral("40.000000"));
        QCOMPARE(key(i, QStringLiteral("TrgCal"), QStringLiteral("ref")), QStringLiteral("96.000000"));
    }
}

void TestCalibration::writeFailureIsReported_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("failing");
    // A folder where a configuration file should be cannot be read as one.
    QTest::newRow("one file unreadable") << QStringLiteral("folder") << 7;
    // Nothing can be staged in a read-only folder: the first file fails.
    QTest::newRow("read-only folder") << QStringLiteral("read-only") << 0;
    // Nor on a full disk, although the staged files could be opened.
    QTest::newRow("full disk") << QStringLiteral("full") << 0;
}

void TestCalibration::writeFailureIsReported()
{
    QFETCH(QString, how);
    QFETCH(int, failing);
    const QString cfg = QStringLiteral("Configuration");
    const QString folderPath = QFileInfo(config(0)).path();
    QStringList before;
    // The values are read before the folder is tampered with, because afterwards a file may be
    // unreadable or hidden under a mount.
    for (int i = 0; i < 10; ++i)
        before << key(i, cfg, QStringLiteral("fpegel0"));
    MountedFolder folder = how == QLatin1String("read-only") ? MountedFolder::readOnly(folderPath)
                           : how == QLatin1String("full")    ? MountedFolder::tmpfs(folderPath, 512)
                                                             : MountedFolder::none();
    if (how == QLatin1String("read-only")) {
        if (!folder.active())
            QSKIP("this machine cannot make a folder read-only");
    } else if (how == QLatin1String("full")) {
        if (!folder.active())
            QSKIP("A small file system cannot be mounted here (needs root and the right to mount)");
        // The mounted file system is empty and hides the copies made by init, so the ten files are
        // put in place again.
        for (int i = 0; i < RecorderConfigFiles::count; ++i)
            QVERIFY(QFile::copy(files->defaultPath(i), config(i)));
        QFile filler(folderPath + QStringLiteral("/filler"));
        // Without a buffer each write reaches the file system at once and reports a full disk by
        // its return value.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // Blocks of 4096 bytes fill most of the space; the single bytes after them use up what is
        // left, until not even one more fits.
        while (filler.write(QByteArray(4096, 'f')) == 4096) {
        }
        while (filler.write("f", 1) == 1) {
        }
    } else {
        QVERIFY(QFile::remove(config(failing)));
        QVERIFY(QDir().mkdir(config(failing)));
    }

    ChannelCalibrations channels;
    channels[0] = channel(-20.0, 96.0, 37.0, 2, 0);
    // The warning is part of the expected behaviour. Qt Test fails the test if no message matching
    // the pattern appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot write|Refused")));
    const privateprofile::WriteOutcome outcome = calibration::writeRecorderCalibrationKeys(*files, channels, true);
    QVERIFY(!outcome.ok());
    QCOMPARE(QFileInfo(outcome.file).fileName(), QFileInfo(config(failing)).fileName());
    // None of the files took the new keys, not even those before the failing one.
    for (int i = 0; i < 10; ++i) {
        // In the "folder" case the failing entry has no key to read, as it is now a directory. In
        // the other cases all ten files can be compared.
        if (i != failing || how != QLatin1String("folder"))
            QCOMPARE(key(i, cfg, QStringLiteral("fpegel0")), before.at(i));
    }
    // Hidden files are counted too, so a staged file left behind would show. The folder case has 9
    // because one entry is a directory; the full disk has the ten files and the filler, 11.
    QCOMPARE(QDir(folderPath).entryList(QDir::Files | QDir::Hidden).size(),
             how == QLatin1String("folder") ? 9 : how == QLatin1String("full") ? 11 : 10);
    folder.release();
}

void TestCalibration::evaluationBoundaries_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<double>("pageDeviation");
    QTest::addColumn<bool>("onPage");
    QTest::addColumn<QString>("inLog");

    // Calibrated at -20 dBFS on a 10 m standard cable: -20.3 dBFS.
    QTest::newRow("-6.0") << "-26.3" << -6.0 << true << "OK";
    // Page and log judge differently. The page first rounds -26.34 + 20.3 = -6.04 to -6.0 and
    // accepts it; the log compares the unrounded value and finds it under the limit of 6 dB.
    QTest::newRow("-6.04") << "-26.34" << -6.0 << true << "UNDER LIMIT";
    // From here the rounded value is -6.1, so page and log agree again.
    QTest::newRow("-6.05") << "-26.35" << -6.1 << false << "UNDER LIMIT";
    QTest::newRow("-6.06") << "-26.36" << -6.1 << false << "UNDER LIMIT";
    QTest::newRow("+6.0") << "-14.3" << 6.0 << true << "OK";
    QTest::newRow("+6.04") << "-14.26" << 6.0 << true << "OVER LIMIT";
    QTest::newRow("+6.06") << "-14.24" << 6.1 << false << "OVER LIMIT";
    // The two page columns are only fillers here, since evaluationBoundaries skips the page checks
    // when the level is a dash.
    QTest::newRow("no level") << "-" << 0.0 << true << "UNDER LIMIT";
}

void TestCalibration::evaluationBoundaries()
{
    QFETCH(QString, level);
    QFETCH(double, pageDeviation);
    QFETCH(bool, onPage);
    QFETCH(QString, inLog);

    CalibrationValues v = channel(-20.0, 96.0, 37.0, 10, 0);
    calibration::applyCableCorrection(v);
    if (level != QLatin1String("-")) {
        QCOMPARE(mictest::pageDeviation(level.toDouble(), v.corrected_testsigLevel), pageDeviation);
        QCOMPARE(mictest::pageWithinLimit(level.toDouble(), v.corrected_testsigLevel), onPage);
    }
    QCOMPARE(mictest::logJudgement(level, v.corrected_testsigLevel), inLog);
}

void TestCalibration::logJudgements()
{
    const std::array<double, 4> corrected{{-60.0, -60.0, -60.0, -60.0}};
    // Against -60 the first level deviates by -3.5 and the third by +6.8. The dash, a missing
    // level, counts as under the limit.
    QCOMPARE(mictest::logJudgements(QStringLiteral("-63.5;-;-53.2"), corrected),
             QStringLiteral("OK / UNDER LIMIT / OVER LIMIT"));
    QCOMPARE(mictest::logJudgements(QString(), corrected), QStringLiteral("N/A"));
    // A comma is a decimal point; no number reads as 0, far over the calibration.
    QCOMPARE(mictest::logJudgements(QStringLiteral("-66,0;x"), corrected), QStringLiteral("OK / OVER LIMIT"));
    // Five levels cannot be matched with four calibrations, so the whole text is dropped instead
    // of judging the first four.
    QCOMPARE(mictest::logJudgements(QStringLiteral("1;2;3;4;5"), corrected), QString());
}

void TestCalibration::smsReply_data()
{
    QTest::addColumn<QString>("levels");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("text");

    // The bracket holds the deviation from the calibration: -20.1 - (-20.3) = 0.2. A dash has no
    // deviation and is repeated inside the bracket.
    QTest::newRow("level and dash") << "-20.1;-"
                                    << "2026-12-14 12:00:05"
                                    << "LRD:2026-12-14 12:00:05\nLRL:-20.1(0.2)/-(-)";
    QTest::newRow("no levels") << ""
                               << "Not available"
                               << "LRD:Not available\nLRL:N/A";
    // The level is passed on as received, comma included, while the deviation uses a point and six
    // significant digits: -0.8234567 becomes -0.823457.
    QTest::newRow("comma and six digits") << "-21,1234567;-19"
                                          << "d"
                                          << "LRD:d\nLRL:-21,1234567(-0.823457)/-19(1.3)";
    // Text that is no number counts as 0, which gives 0 - (-20.3) = 20.3.
    QTest::newRow("not a number") << "abc"
                                  << "d"
                                  << "LRD:d\nLRL:abc(20.3)";
}

void TestCalibration::smsReply()
{
    QFETCH(QString, levels);
    QFETCH(QString, date);
    QFETCH(QString, text);
    QCOMPARE(mictest::smsReply(levels, date, {{-20.3, -20.3, -20.3, -20.3}}), text);
}

QTEST_GUILESS_MAIN(TestCalibration)
#include "test_calibration.moc"
