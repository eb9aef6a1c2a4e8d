/*
 * Checks the settings layer: defaults and stored forms, the store's INI file, its behaviour on a
 * full disk, the move from the old settings.ini with its passwords, and the check for the sensor's
 * port. Tests share one store, emptied by init(), and one temporary folder that holds the old
 * file. Many write through one handle and read through another or through plain QSettings, so that
 * the file itself is judged. A migration test writes the old file first and then migrates into a
 * store that has no generation entry yet. Passwords come back from the migration as a list of
 * pending entries and are not put among the settings.
 */
#include "app/settings/sensorportcheck.h"
#include "app/settings/settingsmigration.h"
#include "app/settings/settingsfile.h"
#include "app/settings/settingsstore.h"
#include "tests/platform/filldisk.h"
#include "tests/platform/mountedfolder.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace settingkeys;

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls a _data function before the first init() of its test, and defaults_data()
    // already reads the store. Without this call, keys left by an earlier run could be taken for
    // defaults.
    void initTestCase() { init(); }
    void init();

    void defaults_data();
    void defaults();
    void readingWritesNothing();
    void tableIsConsistent();
    void flagParsing_data();
    void flagParsing();
    void flagWriteForm_data();
    void flagWriteForm();
    void writesReachTheDisk();
    void fileIsQtsIniLayout_data();
    void fileIsQtsIniLayout();
    void fullDiskKeepsTheFile_data();
    void fullDiskKeepsTheFile();
    void timesAndNumbers();

    void migrationNeedsFileAndFreshStore();
    void migrationValues_data();
    void migrationValues();
    void migrationDefaultsWhenOnlyGeneration();
    void migrationWithoutInstallationDefault();
    void migrationCalibrationChannels();
    void pendingPasswordsFromStore();
    void forgettingKeepsTheRestOfTheOldFile();
    void passwordLineRemovedInPlace_data();
    void passwordLineRemovedInPlace();

    void sensorPort_data();
    void sensorPort();

private:
    // Returns the path of the file written, or an empty string if it could not be opened.
    QString writeOldFile(const QMap<QString, QString> &values);

    // One folder for the whole run, so files stay from test to test unless they are removed.
    QTemporaryDir m_dir;
};

// Runs before each test and each data row. The old file is removed as well, because tests such as
// pendingPasswordsFromStore() count on its absence.
void TestSettings::init()
{
    SettingsStore store;
    store.settings().clear();
    store.sync();
    QFile::remove(m_dir.filePath(QStringLiteral("settings.ini")));
}

QString TestSettings::writeOldFile(const QMap<QString, QString> &values)
{
    // The name under which the migration looks for the old file in the folder it is given.
    const QString path = m_dir.filePath(QStringLiteral("settings.ini"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // QSettings reads keys of the [General] section as keys without a group, which is how the old
    // keys are named.
    f.write("[General]\n");
    // Values go in raw, without quoting or escapes, so callers pass text that is already valid in
    // an INI file. The map sorts the lines by key.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        f.write((it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n')).toUtf8());
    return path;
}

void TestSettings::defaults_data()
{
    QTest::addColumn<QVariant>("actual");
    QTest::addColumn<QVariant>("expected");
    // The values are read while the rows are built, so this store must have no keys at that
    // moment.
    SettingsStore s;
    QTest::newRow("statusSms/hour") << QVariant(s.value(statusSmsHour)) << QVariant(13);
    QTest::newRow("statusSms/format") << QVariant(s.value(statusSmsFormat)) << QVariant(true);
    QTest::newRow("smsRemote/feedback") << QVariant(s.value(smsRemoteFeedback)) << QVariant(true);
    QTest::newRow("smsRemote/on") << QVariant(s.value(smsRemoteOn)) << QVariant(false);
    QTest::newRow("mail/smtpDefaultServer") << QVariant(s.value(mailSmtpDefaultServer)) << QVariant(true);
    QTest::newRow("mail/smtpPort") << QVariant(s.value(mailSmtpPort)) << QVariant(25);
    QTest::newRow("statusMail/hour") << QVariant(s.value(statusMailHour)) << QVariant(14);
    QTest::newRow("wifiHotspot/ssid") << QVariant(s.value(wifiHotspotSsid)) << QVariant(QStringLiteral("Vigil"));
    QTest::newRow("wifiHotspot/on") << QVariant(s.value(wifiHotspotOn)) << QVariant(true);
    // This setting is text and not a flag, so its default is the word true.
    QTest::newRow("wwan/connected") << QVariant(s.value(wwanConnected)) << QVariant(QStringLiteral("true"));
    QTest::newRow("backup/hour") << QVariant(s.value(backupHour)) << QVariant(16);
    QTest::newRow("roost/hour") << QVariant(s.value(roostHour)) << QVariant(15);
    QTest::newRow("roost/database") << QVariant(s.value(roostDatabase)) << QVariant(2);
    QTest::newRow("conditionLog/comPortName") << QVariant(s.value(conditionLogComPortName)) << QVariant(QStringLiteral("COM3"));
    QTest::newRow("mqtt/port") << QVariant(s.value(mqttPort)) << QVariant(1883);
    QTest::newRow("mqtt/version") << QVariant(s.value(mqttVersion)) << QVariant(2);
    QTest::newRow("ai/detectorStep") << QVariant(s.value(aiDetectorStep)) << QVariant(4);
    QTest::newRow("ai/minimumCallDistance") << QVariant(s.value(aiMinimumCallDistance)) << QVariant(40);
    // Both sides are brought to float, because 0.8 as a double and 0.8f are not equal.
    QTest::newRow("ai/detectionThreshold") << QVariant(float(s.value(aiDetectionThreshold))) << QVariant(0.8f);
    QTest::newRow("ai/deactivatedSpecies") << QVariant(s.value(aiDeactivatedSpecies)) << QVariant(QStringList());
    QTest::newRow("VigilGeneration") << QVariant(s.value(vigilGeneration)) << QVariant(QStringLiteral("3R"));
    QTest::newRow("view") << QVariant(s.value(view)) << QVariant(QStringLiteral("pc"));
    QTest::newRow("monitoringIsRunning") << QVariant(s.value(monitoringIsRunning)) << QVariant(false);
    // Channel 3 has the suffix 2: the first channel carries no number and each further one carries
    // its number less one.
    QTest::newRow("calibration/integratedRef2")
        << QVariant(s.value(channelSetting(calibrationIntegratedRef, 3))) << QVariant(1);
    QTest::newRow("calibration/testsigLevel3")
        << QVariant(s.value(channelSetting(calibrationTestsigLevel, 4))) << QVariant(-100.0);
    QTest::newRow("calibration/triggerLevelThreshold")
        << QVariant(s.value(calibrationTriggerLevelThreshold)) << QVariant(37.0);
    QTest::newRow("calibration/cableLength1") << QVariant(s.value(channelSetting(calibrationCableLength, 2))) << QVariant(2);
}

void TestSettings::defaults()
{
    QFETCH(QVariant, actual);
    QFETCH(QVariant, expected);
    QCOMPARE(actual, expected);
}

void TestSettings::readingWritesNothing()
{
    SettingsStore store;
    // Goes through the whole table with its own defaults, and then through the typed readers
    // below.
    for (const SettingInfo &info : allSettings())
        store.settings().value(info.name, info.defaultValue);
    QVERIFY(!store.value(smsRemoteOn));
    QVERIFY(store.value(wifiHotspotOn));
    // The hour and the minute are two settings; their defaults 14 and 0 are put together to 14:00.
    QCOMPARE(store.time(statusMailHour, statusMailMin), QTime(14, 0));
    // If reading wrote a default into the file, that value would stay there even after the default
    // in the table had changed.
    QVERIFY(store.allKeys().isEmpty());
}

void TestSettings::tableIsConsistent()
{
    QSet<QString> names;
    for (const SettingInfo &info : allSettings()) {
        // Two entries with one name would share a key in the file and overwrite each other.
        QVERIFY2(!names.contains(info.name), qPrintable(info.name));
        names.insert(info.name);
        // Passwords live in the credential store only.
        QVERIFY2(!info.name.contains(QLatin1String("assword")), qPrintable(info.name));
    }
    // Pins both ends of the channel rule: channel 1 has the bare name, channel 4 the suffix 3.
    QCOMPARE(channelSetting(calibrationReferenceSignalLevel, 1).name, QStringLiteral("calibration/referenceSignalLevel"));
    QCOMPARE(channelSetting(calibrationReferenceSignalLevel, 4).name, QStringLiteral("calibration/referenceSignalLevel3"));
}

void TestSettings::flagParsing_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("expected");
    // False are the empty text, 0 and the word false, in capitals too. Other text counts as true,
    // as the row with yes shows.
    QTest::newRow("empty text") << QVariant(QString()) << false;
    QTest::newRow("text 0") << QVariant(QStringLiteral("0")) << false;
    QTest::newRow("text false") << QVariant(QStringLiteral("false")) << false;
    QTest::newRow("text FALSE") << QVariant(QStringLiteral("FALSE")) << false;
    QTest::newRow("text 1") << QVariant(QStringLiteral("1")) << true;
    QTest::newRow("text true") << QVariant(QStringLiteral("true")) << true;
    QTest::newRow("text yes") << QVariant(QStringLiteral("yes")) << true;
    QTest::newRow("bool false") << QVariant(false) << false;
    QTest::newRow("bool true") << QVariant(true) << true;
    QTest::newRow("integer 0") << QVariant(0) << false;
    QTest::newRow("integer 1") << QVariant(1) << true;
}

void TestSettings::flagParsing()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, expected);
    {
        SettingsStore store;
        // Goes past the typed setter, so the value is stored in the given form and not in the form
        // the store would choose.
        store.settings().setValue(statusMailScreenshot.name, stored);
        store.sync();
        // A default of true shows that the stored value, not the default, decides.
        store.settings().setValue(wifiHotspotOn.name, stored);
        store.sync();
    }
    // Opened after the first handle has gone, so the flag is read back from what was saved.
    SettingsStore reopened;
    QCOMPARE(reopened.value(statusMailScreenshot), expected);
    QCOMPARE(reopened.value(wifiHotspotOn), expected);
    // Parses the original variant directly, still a real bool or int where the row has one,
    // without the way through the file.
    QCOMPARE(SettingsStore::parseFlag(stored), expected);
}

void TestSettings::flagWriteForm_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("writtenTrue");
    QTest::addColumn<QString>("writtenFalse");
    // Flags differ in how they are stored: some as 1 and 0, others as true and false. Changing the
    // form of one alters what stands in the user's file.
    QTest::newRow("text flag") << statusMailRectimeslog.name << "1" << "0";
    QTest::newRow("period enable") << enable00Absolute.name << "1" << "0";
    QTest::newRow("integer flag") << birdMonitoring.name << "1" << "0";
    QTest::newRow("boolean flag") << smsRemoteOn.name << "true" << "false";
    QTest::newRow("daily backup, as a number") << backupOn.name << "1" << "0";
}

void TestSettings::flagWriteForm()
{
    QFETCH(QString, key);
    QFETCH(QString, writtenTrue);
    QFETCH(QString, writtenFalse);
    // A row can carry the key name but not the typed setting, so the setting is looked up here by
    // name. A new row needs its flag in this list too.
    const QVector<Setting<bool>> flags = {statusMailRectimeslog, enable00Absolute, birdMonitoring, backupOn,
                                          smsRemoteOn};
    const auto it = std::find_if(flags.cbegin(), flags.cend(), [&key](const Setting<bool> &s) { return s.name == key; });
    QVERIFY(it != flags.cend());
    SettingsStore store;
    store.setValue(*it, true);
    // The raw read shows the stored form; the typed read after it shows that this form is
    // understood again.
    QCOMPARE(store.settings().value(key).toString(), writtenTrue);
    QVERIFY(store.value(*it));
    store.setValue(*it, false);
    QCOMPARE(store.settings().value(key).toString(), writtenFalse);
    QVERIFY(!store.value(*it));
}

void TestSettings::writesReachTheDisk()
{
    SettingsStore store;
    store.setValue(mqttHostname, QStringLiteral("broker.example"));
    // No sync() and no closed handle before this: setValue() alone has to bring the value to the
    // disk.
    QFile file(store.settings().fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("broker.example"));
}

void TestSettings::fileIsQtsIniLayout_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("plain") << "mqtt/hostname" << QVariant(QStringLiteral("broker.example"));
    QTest::newRow("no group") << "view" << QVariant(QStringLiteral("tab"));
    // Qt uses the section [General] for keys without a group, so a group that really has this name
    // needs a different spelling in the file.
    QTest::newRow("group named General") << "General/x" << QVariant(QStringLiteral("1"));
    // A blank, a percent sign and a second slash in the key, which Qt's format escapes in key
    // names.
    QTest::newRow("deeper key") << "a b/c%d/e" << QVariant(QStringLiteral("v"));
    // In an INI value a semicolon starts a comment and a comma separates list items, so this text
    // has to be quoted, with its quotes and backslash escaped.
    QTest::newRow("separators and quotes")
        << "smsRemote/secNumbers" << QVariant(QStringLiteral("+4917;0151,\"x\"=y\\z"));
    // Blanks at the ends of an unquoted value are dropped on reading.
    QTest::newRow("blanks at the ends") << "mail/smtpSender" << QVariant(QStringLiteral("  a b  "));
    // The plain characters after the escapes are 1, f and a, all hex digits. Written next to a hex
    // escape in the file they would be read as part of it, so the writer has to keep them apart.
    // The literal is split for the same reason, towards the C++ compiler.
    QTest::newRow("controls and beyond ASCII")
        << "mail/smtpUsername" << QVariant(QString::fromUtf8("\t\x01" "1\xc3\xa9" "f\xe2\x82\xac" "a\xf0\x9f\xa6\x87\n"));
    // The length 4 is needed because conversion would otherwise stop at the NUL. The split keeps
    // the 7 from joining the octal escape.
    QTest::newRow("NUL before a digit") << "sms/smsc" << QVariant(QString::fromUtf8("a\0" "7b", 4));
    // Qt marks typed values with a leading at sign, as in @ByteArray, so plain text that begins
    // with one must be told apart.
    QTest::newRow("at sign") << "sms/creditUssd" << QVariant(QStringLiteral("@home"));
    QTest::newRow("empty text") << "statusMail/address" << QVariant(QString());
    QTest::newRow("number") << "mqtt/port" << QVariant(8883);
    QTest::newRow("real") << "ai/detectionThreshold" << QVariant(0.7);
    QTest::newRow("flag") << "mqtt/on" << QVariant(true);
    // The items hold a comma, a leading at sign and nothing at all, three cases that a simple join
    // at commas would lose.
    QTest::newRow("list") << "ai/deactivatedSpecies"
                          << QVariant(QStringList{QStringLiteral("Myotis, daubentonii"), QStringLiteral("@x"), QString()});
    // In the file a list of one item looks like plain text; toStringList() turns either into one
    // item.
    QTest::newRow("one-item list") << "ai/deactivatedSpecies" << QVariant(QStringList{QStringLiteral("Nyctalus")});
    QTest::newRow("empty list") << "ai/deactivatedSpecies" << QVariant(QStringList());
    // The explicit length is needed because the bytes begin with a NUL.
    QTest::newRow("bytes") << "x/bytes" << QVariant(QByteArray("\x00\xff()\\\"", 7));
    // A type without a plain text form, which Qt stores as a serialized variant.
    QTest::newRow("other type") << "x/date" << QVariant(QDate(2026, 6, 1));
}

void TestSettings::fileIsQtsIniLayout()
{
    // Qt's own INI reader and writer judge the store's file: each reads what the other wrote.
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    const QString path = m_dir.filePath(QStringLiteral("layout.ini"));
    QFile::remove(path);
    // An INI file does not keep the type of numbers and flags: 8883 comes back as text, so these
    // are compared as text. Lists are compared item by item, while dates and byte arrays must come
    // back equal as variants.
    const auto same = [](const QVariant &read, const QVariant &written) {
        if (written.userType() == QMetaType::QStringList)
            return read.toStringList() == written.toStringList();
        if (written.userType() == QMetaType::QDate || written.userType() == QMetaType::QByteArray)
            return read == written;
        return read.toString() == written.toString();
    };
    QSettings::SettingsMap map;
    // A neighbour that must come through unharmed if the tested value is badly quoted.
    map.insert(QStringLiteral("other/key"), QStringLiteral("kept"));
    map.insert(key, value);
    {
        // The scope closes the file, and so flushes it, before QSettings opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settingsfile::serialize(map));
    }
    {
        QSettings qt(path, QSettings::IniFormat);
        QCOMPARE(qt.status(), QSettings::NoError);
        QVERIFY2(same(qt.value(key), value), qPrintable(qt.value(key).toString()));
        QCOMPARE(qt.value(QStringLiteral("other/key")).toString(), QStringLiteral("kept"));
        // A value broken at a line end could show up as an additional key, so the count is checked
        // as well.
        QCOMPARE(qt.allKeys().size(), 2);
    }

    // The same pair the other way round: Qt writes the file and the store's parser reads it.
    const QString qtPath = m_dir.filePath(QStringLiteral("byqt.ini"));
    QFile::remove(qtPath);
    {
        // QSettings writes its file when it is destroyed at the end of this scope.
        QSettings qt(qtPath, QSettings::IniFormat);
        qt.setValue(QStringLiteral("other/key"), QStringLiteral("kept"));
        qt.setValue(key, value);
    }
    QFile file(qtPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QSettings::SettingsMap read = settingsfile::parse(file.readAll());
    QVERIFY2(same(read.value(key), value), qPrintable(read.value(key).toString()));
    QCOMPARE(read.value(QStringLiteral("other/key")).toString(), QStringLiteral("kept"));
    QCOMPARE(read.size(), 2);
}

void TestSettings::fullDiskKeepsTheFile_data()
{
    QTest::addColumn<int>("freePages");
    QTest::addColumn<bool>("oneChange"); // several keys in one save, one of them already there
    // One free page lets a new file be started but not finished; with none, not even its first
    // page has room.
    QTest::newRow("one page free") << 1 << false;
    QTest::newRow("no page free") << 0 << false;
    QTest::newRow("one change, one page free") << 1 << true;
}

void TestSettings::fullDiskKeepsTheFile()
{
    QFETCH(int, freePages);
    QFETCH(bool, oneChange);
    // The store's folder becomes a small file system of its own, with a file above one page.
    QString folder;
    {
        // Asks the store itself for its folder, and lets go of the handle before another file
        // system is mounted over that folder.
        SettingsStore store;
        folder = QFileInfo(store.settings().fileName()).absolutePath();
    }
    QVERIFY(QDir().mkpath(folder));
    MountedFolder mounted = MountedFolder::tmpfs(folder, 64);
    // Mounting needs rights that a normal test run may lack, so the test is skipped and not
    // failed.
    if (!mounted.active())
        QSKIP("A small file system cannot be mounted here (needs root and the right to mount)");
    QByteArray before;
    {
        SettingsStore store;
        // The values alone take 60 x 80 = 4800 bytes, which brings the file above one page of
        // 4096. A new copy then cannot fit into the one page left free.
        for (int i = 0; i < 60; ++i)
            store.settings().setValue(QStringLiteral("filler/key%1").arg(i), QString(80, QLatin1Char('v')));
        store.setValue(smsRemoteSecNumbers, QStringLiteral("+491701234567"));
        QVERIFY(store.sync());
        QFile file(store.settings().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        before = file.readAll();
        QVERIFY(before.size() > 4096);
        // Filled after the good save, so the file holds a complete state that must survive.
        QVERIFY(fillDisk(folder, freePages));
    }
    // The counter is static and may already hold failures, so the check below is on growth and not
    // on a fixed number.
    const quint64 failedBefore = SettingsStore::failedSyncCount();
    {
        SettingsStore store;
        // QtTest also fails the test if this warning does not come, so the line checks that the
        // failure is told.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot write the settings store")));
        if (oneChange) {
            // Holds both writes back until commitChange(), so they are saved or refused together.
            // The second one replaces a key that is already in the file.
            store.beginChange();
            store.setValue(backupOn, true);
            store.setValue(smsRemoteSecNumbers, QStringLiteral("+491709999999"));
            QVERIFY(!store.commitChange());
        } else {
            store.setValue(backupOn, true);
        }
        // Told once, when the write failed; the handle's later save still says it was not all saved.
        QVERIFY(!store.sync());
        QFile file(store.settings().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte for byte the old content: a failed save must not leave a shortened file.
        QCOMPARE(file.readAll(), before);
        // Nothing is left beside it.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
                 QStringList({QStringLiteral("Vespera.conf"), QStringLiteral("filler")}));
    }
    QVERIFY(SettingsStore::failedSyncCount() > failedBefore);

    // The refused change is taken back: the store reads as before, and with room again the next
    // save does not write it.
    SettingsStore store;
    QVERIFY(!store.value(backupOn));
    QCOMPARE(store.value(smsRemoteSecNumbers), QStringLiteral("+491701234567"));
    // Removing the filler makes room again.
    QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
    // An unrelated key forces another save. If the refused values were still waiting in memory,
    // this save would carry them to the disk.
    store.settings().setValue(QStringLiteral("filler/another"), 1);
    QVERIFY(store.sync());
    // Read through plain QSettings, so the file is judged and not what the store holds in memory.
    QVERIFY(
        !QSettings(store.settings().fileName(), QSettings::IniFormat).contains(QStringLiteral("backup/on")));
    QCOMPARE(QSettings(store.settings().fileName(), QSettings::IniFormat).value(QStringLiteral("smsRemote/secNumbers")).toString(),
             QStringLiteral("+491701234567"));
}

void TestSettings::timesAndNumbers()
{
    SettingsStore store;
    // Hour and minute are stored, the seconds are not: 07:45:30 comes back as 07:45:00.
    store.setTime(backupHour, backupMin, QTime(7, 45, 30));
    QCOMPARE(store.value(backupHour), 7);
    QCOMPARE(store.value(backupMin), 45);
    QCOMPARE(store.time(backupHour, backupMin), QTime(7, 45, 0));
    store.settings().setValue(mqttPort.name, QStringLiteral("not a number"));
    // Text that is no number reads as 0. The default 1883 applies when the key is missing, not
    // when its value is unusable.
    QCOMPARE(store.value(mqttPort), 0);
    store.setValue(aiDeactivatedSpecies, {QStringLiteral("Pipistrellus"), QStringLiteral("Myotis")});
    QCOMPARE(store.value(aiDeactivatedSpecies).size(), 2);
}

void TestSettings::migrationNeedsFileAndFreshStore()
{
    const QString folder = m_dir.filePath(QStringLiteral("appdata"));
    {
        // First case, no old file: nothing moves, nothing is written, and looking for the file
        // must not create the folder.
        SettingsStore store;
        const auto result = settingsmigration::migrateOldFile(store, folder, QStringLiteral("12345678"));
        QVERIFY(!result.migrated);
        QVERIFY(result.passwords.isEmpty());
        QVERIFY(store.allKeys().isEmpty());
        QVERIFY(!QDir(folder).exists());
    }

    writeOldFile({{QStringLiteral("view"), QStringLiteral("tab")}});
    SettingsStore store;
    // Second case: the old file is there, but the generation entry shows that the store is already
    // in use.
    store.setValue(vigilGeneration, QStringLiteral("2R"));
    const auto result = settingsmigration::migrateOldFile(store, m_dir.path(), QString());
    QVERIFY(!result.migrated);
    // The view from the old file was not taken over, so values already in the store cannot be
    // overwritten by older ones.
    QCOMPARE(store.allKeys(), QStringList{vigilGeneration.name});
}

void TestSettings::migrationValues_data()
{
    QTest::addColumn<QString>("oldKey");
    QTest::addColumn<QString>("oldValue");
    QTest::addColumn<QString>("newKey");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("text") << "hotspotSSID" << "Station7" << "wifiHotspot/ssid" << QVariant(QStringLiteral("Station7"));
    QTest::newRow("wwan") << "WWANconnected" << "false" << "wwan/connected" << QVariant(QStringLiteral("false"));
    QTest::newRow("flag false") << "WLANon" << "false" << "wifiHotspot/on" << QVariant(false);
    QTest::newRow("flag true") << "enableStatusMail" << "true" << "statusMail/on" << QVariant(true);
    QTest::newRow("integer") << "statusMailhour" << "9" << "statusMail/hour" << QVariant(9);
    QTest::newRow("port") << "smtpPort" << "587" << "mail/smtpPort" << QVariant(587);
    // Text that is no number becomes 0 in the move as well, and not the default hour.
    QTest::newRow("number as text") << "Backuphour" << "late" << "backup/hour" << QVariant(0);
    // The old key had the bare name; in the store the same word is a group, and the value becomes
    // its mode.
    QTest::newRow("portal mode") << "roost" << "2" << "roost/mode" << QVariant(2);
    QTest::newRow("centre night") << "centerNight" << "true" << "plot/centerNight" << QVariant(true);
    QTest::newRow("period") << "hto01Absolute" << "6" << "monitoringTimes/hto01Absolute" << QVariant(6);
    QTest::newRow("monitoring") << "monitoringIsRunning" << "true" << "monitoringIsRunning" << QVariant(true);
}

void TestSettings::migrationValues()
{
    QFETCH(QString, oldKey);
    QFETCH(QString, oldValue);
    QFETCH(QString, newKey);
    QFETCH(QVariant, expected);
    // The generation goes along with the tested key in each row, so the file looks like one that
    // was really in use.
    writeOldFile({{QStringLiteral("VigilGeneration"), QStringLiteral("R")}, {oldKey, oldValue}});
    SettingsStore store;
    QVERIFY(settingsmigration::migrateOldFile(store, m_dir.path(), QString()).migrated);
    // Read raw and converted to the expected type, because the row knows the key as text and not
    // as a typed setting. convert() returns false if the stored form does not fit.
    QVariant actual = store.settings().value(newKey);
    QVERIFY(actual.convert(expected.userType()));
    QCOMPARE(actual, expected);
    QCOMPARE(store.value(vigilGeneration), QStringLiteral("R"));
}

void TestSettings::migrationDefaultsWhenOnlyGeneration()
{
    writeOldFile({{QStringLiteral("VigilGeneration"), QStringLiteral("2R")}});
    SettingsStore store;
    const auto result = settingsmigration::migrateOldFile(store, m_dir.path(), QStringLiteral("12345678"));
    QVERIFY(result.migrated);
    QCOMPARE(store.value(vigilGeneration), QStringLiteral("2R"));
    // The old file's own defaults, not today's.
    QCOMPARE(store.value(statusMailHour), 1);
    QCOMPARE(store.value(backupHour), 13);
    QCOMPARE(store.value(statusSmsHour), 0);
    QCOMPARE(store.value(smsRemoteOn), true);
    QCOMPARE(store.value(wwanConnected), QStringLiteral("true"));
    QCOMPARE(store.value(conditionLogComPortName), QStringLiteral("COM3"));
    QCOMPARE(store.value(roostDatabase), 2);
    // contains() shows that the default was written into the store and is not just supplied on
    // reading.
    QVERIFY(store.contains(enable01Absolute.name));

    // None of the three stood in the old file. Hotspot and portal take the installation default
    // passed in, while the mail password is handed over empty.
    QCOMPARE(result.passwords.size(), 3);
    QMap<QString, QString> passwords;
    for (const PendingPassword &p : result.passwords)
        passwords.insert(p.entryKey, p.value);
    QCOMPARE(passwords.value(QStringLiteral("wifiHotspot/password")), QStringLiteral("12345678"));
    QCOMPARE(passwords.value(QStringLiteral("roost/password")), QStringLiteral("12345678"));
    QCOMPARE(passwords.value(QStringLiteral("mail/smtpPassword")), QString());
    // The passwords are returned to the caller and must not appear among the settings under any
    // spelling.
    for (const QString &key : store.allKeys())
        QVERIFY2(!key.contains(QLatin1String("assword")), qPrintable(key));
}

void TestSettings::migrationWithoutInstallationDefault()
{
    writeOldFile({{QStringLiteral("VigilGeneration"), QStringLiteral("R")},
                  {QStringLiteral("roostPassword"), QStringLiteral("portal-pw")}});
    SettingsStore store;
    const auto result = settingsmigration::migrateOldFile(store, m_dir.path(), QString());
    // The hotspot entry stays missing instead of becoming empty; the file's own values still move.
    QStringList keys;
    for (const PendingPassword &p : result.passwords)
        keys << p.entryKey + QLatin1Char('=') + p.value;
    // Compares order and content. The mail entry is still listed with an empty value, as in the
    // test before, whereas the hotspot is left out because its default is empty here.
    QCOMPARE(keys, (QStringList{QStringLiteral("roost/password=portal-pw"), QStringLiteral("mail/smtpPassword=")}));
}

void TestSettings::migrationCalibrationChannels()
{
    // Old keys number the channels in the same way: level belongs to channel 1, level1 to channel
    // 2 and IntegratedReferenceSpeaker3 to channel 4.
    writeOldFile({{QStringLiteral("VigilGeneration"), QStringLiteral("3R")},
                  {QStringLiteral("level"), QStringLiteral("40.5")},
                  {QStringLiteral("level1"), QStringLiteral("42")},
                  {QStringLiteral("ref1"), QStringLiteral("94.5")},
                  {QStringLiteral("IntegratedReferenceSpeaker3"), QStringLiteral("0")},
                  {QStringLiteral("TestsignalLevel_DBFS2"), QStringLiteral("-12.25")}});
    SettingsStore store;
    QVERIFY(settingsmigration::migrateOldFile(store, m_dir.path(), QString()).migrated);
    QCOMPARE(store.value(calibrationTriggerLevelThreshold), 40.5);
    QCOMPARE(store.value(channelSetting(calibrationTriggerLevelThreshold, 2)), 42.0);
    QCOMPARE(store.value(channelSetting(calibrationReferenceSignalLevel, 2)), 94.5);
    // The file has ref1 but no ref, so channel 1 gets the default. A value must not spill over to
    // a neighbouring channel.
    QCOMPARE(store.value(calibrationReferenceSignalLevel), -1.0);
    QCOMPARE(store.value(channelSetting(calibrationTestsigLevel, 3)), -12.25);
    // The 0 comes from the file. Channel 2, without an entry, gets the default 1, so a stored zero
    // is not mistaken for a missing value.
    QCOMPARE(store.value(channelSetting(calibrationIntegratedRef, 4)), 0);
    QCOMPARE(store.value(channelSetting(calibrationIntegratedRef, 2)), 1);
    // No cable key stands in the file, yet all four channels must be present in the store with
    // their defaults.
    for (int channel = 1; channel <= 4; ++channel) {
        QVERIFY(store.contains(channelSetting(calibrationCableLength, channel).name));
        QCOMPARE(store.value(channelSetting(calibrationCableLength, channel)), 2);
        QCOMPARE(store.value(channelSetting(calibrationCableType, channel)), 0);
    }
}

void TestSettings::pendingPasswordsFromStore()
{
    SettingsStore store;
    // Written raw, because the settings table has no entry for a password. It stands for clear
    // text that is still in the store.
    store.settings().setValue(QStringLiteral("roost/password"), QStringLiteral("portal-pw"));
    store.sync();
    const QString noFile = m_dir.filePath(QStringLiteral("settings.ini"));
    // The old file does not exist, as init() removed it, and the empty braces say that no
    // passwords came from a migration.
    const auto pending = settingsmigration::pendingPasswords(store, noFile, {}, QStringLiteral("12345678"));
    // The installation default does not add entries here: one password was found, so one is
    // pending.
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending.first().entryKey, QStringLiteral("roost/password"));
    QCOMPARE(pending.first().value, QStringLiteral("portal-pw"));

    // Nothing pending: no store key, nothing migrated, no old file.
    store.remove(QStringLiteral("roost/password"));
    QVERIFY(settingsmigration::pendingPasswords(store, noFile, {}, QString()).isEmpty());
}

void TestSettings::forgettingKeepsTheRestOfTheOldFile()
{
    const QString path = writeOldFile({{QStringLiteral("VigilGeneration"), QStringLiteral("3R")},
                                       {QStringLiteral("hotspotPassword"), QStringLiteral("hs-secret")},
                                       {QStringLiteral("smtpPassword"), QStringLiteral("mail-secret")}});
    SettingsStore store;
    // Left in the old file by a hand-over that failed: still pending on a later start.
    auto pending = settingsmigration::pendingPasswords(store, path, {}, QString());
    // The two passwords present in the file and no more; the portal has no entry there and the
    // default is empty. The hotspot comes first.
    QCOMPARE(pending.size(), 2);
    QCOMPARE(pending.at(0).value, QStringLiteral("hs-secret"));

    // Drops one password once it has been handed over; the other has not been and must stay.
    QVERIFY(settingsmigration::forgetClearText(store, path, pending.at(0)));
    // Opened after the removal, so it reads the changed file.
    QSettings old(path, QSettings::IniFormat);
    QVERIFY(!old.contains(QStringLiteral("hotspotPassword")));
    QCOMPARE(old.value(QStringLiteral("smtpPassword")).toString(), QStringLiteral("mail-secret"));
    QCOMPARE(old.value(QStringLiteral("VigilGeneration")).toString(), QStringLiteral("3R"));
    // Asking again finds the remaining password, so a hand-over can be finished one entry at a
    // time over several starts.
    pending = settingsmigration::pendingPasswords(store, path, {}, QString());
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending.first().entryKey, QStringLiteral("mail/smtpPassword"));
}

// The user's old file keeps every byte but the password's line: comments, order, CRLF, the
// same key name in another section, and a missing newline at the end.
void TestSettings::passwordLineRemovedInPlace_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // The line to remove has blanks around the equals sign, so the key has to be recognised with
    // them.
    QTest::newRow("CRLF with comments")
        << QByteArray("; station Nord\r\n[General]\r\nview=tablet\r\n# keep me\r\nhotspotPassword = hs-secret\r\n"
                      "hotspotSSID=Nord\r\n\r\n")
        << QByteArray("; station Nord\r\n[General]\r\nview=tablet\r\n# keep me\r\n"
                      "hotspotSSID=Nord\r\n\r\n");
    // Keys before any section header count as general ones, so the line is found here too. No
    // newline may be added at the end.
    QTest::newRow("no section, last line without newline")
        << QByteArray("zeta=1\nhotspotPassword=hs-secret\nalpha=2") << QByteArray("zeta=1\nalpha=2");
    // The old key lives outside any named group; the line under [wifi] is another setting.
    QTest::newRow("key of another section stays")
        << QByteArray("hotspotPassword=hs-secret\n[wifi]\nhotspotPassword=other\n")
        << QByteArray("[wifi]\nhotspotPassword=other\n");
    // A backslash at the end of a line continues the value on the next one. Removing just the
    // first line would leave the rest of the password behind.
    QTest::newRow("continued value goes whole")
        << QByteArray("a=1\r\nhotspotPassword=hs-\\\r\nsecret\r\nb=2\r\n") << QByteArray("a=1\r\nb=2\r\n");
    // The byte-order mark stands directly before the key. It must not hide the key from the
    // search, and it belongs to the file, not to the line that goes.
    QTest::newRow("byte-order mark kept, first line goes")
        << QByteArray("\xEF\xBB\xBFhotspotPassword=hs-secret\nview=tablet\n") << QByteArray("\xEF\xBB\xBFview=tablet\n");
    // The whole name has to match: a longer key with the same beginning and a commented line are
    // left alone.
    QTest::newRow("similar names stay")
        << QByteArray("hotspotPasswordOld=x\nhotspotPassword=hs-secret\n;hotspotPassword=y\n")
        << QByteArray("hotspotPasswordOld=x\n;hotspotPassword=y\n");
}

void TestSettings::passwordLineRemovedInPlace()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QString path = m_dir.filePath(settingsmigration::oldFileName);
    {
        // Opened without the Text flag, so line ends are written exactly as the row gives them on
        // any platform.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(before);
    }
    // The entry is built by hand: entryKey is the name in the credential store, oldFileKey the
    // name in the old file that the removal looks for.
    PendingPassword password;
    password.entryKey = QStringLiteral("wifiHotspot/password");
    password.oldFileKey = QStringLiteral("hotspotPassword");
    password.value = QStringLiteral("hs-secret");
    SettingsStore store;
    QVERIFY(settingsmigration::forgetClearText(store, path, password));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), after);
    // The same QFile is opened again below, and open() fails on a file that is still open.
    f.close();
    // Nothing left to do: a second pass changes nothing.
    QVERIFY(settingsmigration::removeIniKeyInPlace(path, password.oldFileKey));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), after);
}

void TestSettings::sensorPort_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<int>("expected");
    // How often the ports may be listed: not at all when no port is needed, otherwise once.
    QTest::addColumn<int>("listings");
    QTest::newRow("analog only") << 0 << "COM3" << QStringList{"COM3"} << int(SensorPortCheck::NotNeeded) << 0;
    QTest::newRow("present") << 2 << "COM3" << QStringList{"COM1", "COM3"} << int(SensorPortCheck::Present) << 1;
    QTest::newRow("absent") << 2 << "COM3" << QStringList{"COM1"} << int(SensorPortCheck::Missing) << 1;
    // Names are compared with regard to case, so com3 does not count as COM3.
    QTest::newRow("other case") << 3 << "COM3" << QStringList{"com3"} << int(SensorPortCheck::Missing) << 1;
    // The whole name must match; COM31 merely begins with COM3.
    QTest::newRow("longer name") << 1 << "COM3" << QStringList{"COM31"} << int(SensorPortCheck::Missing) << 1;
}

void TestSettings::sensorPort()
{
    QFETCH(int, mode);
    QFETCH(QString, port);
    QFETCH(QStringList, present);
    QFETCH(int, expected);
    QFETCH(int, listings);
    int listed = 0;
    // The list is passed as a function and not as a value, so that it is fetched when the mode
    // calls for it. The counter shows whether that happened.
    const auto result = checkSensorPort(mode, port, [&] {
        ++listed;
        return present;
    });
    QCOMPARE(int(result), expected);
    QCOMPARE(listed, listings);
}

// Runs with a core application and no display, which is enough because nothing here opens a
// window.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
