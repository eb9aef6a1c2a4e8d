// The MQTT command language without a station: keyword matching, parts and arguments, the
// refusal order of every command and the values it hands on.
#include "remote/mqttcommands.h"

#include <QtTest>

using namespace mqttcommands;

namespace {

// The station states the table refers to by name.
StationFacts facts(const QString &name)
{
    // The baseline is a healthy, idle station, and an empty station column yields exactly this:
    // SkipEmptyParts turns "" into no traits, so the loop changes nothing. Rows therefore name
    // only what differs. Changing a default here shifts the meaning of the rows that leave the
    // column empty.
    StationFacts f;
    f.editionType = QStringLiteral("R+");
    f.micTestEnabled = true;
    f.recorderVersion = QStringLiteral("4.3.8.0");
    f.recorderRunsMicTest = true;
    f.backupDrivePresent = true;
    f.backupDriveFreeGiB = 20;
    // Traits are applied left to right to the same object, so they add up:
    // "recording,mictestLock,oldRecorder" gives a running recorder with a held lock and an old
    // version. Where two traits write the same field, the later one wins.
    const QStringList traits = name.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &t : traits) {
        if (t == QLatin1String("recording")) {
            f.recorderRunning = true;
        } else if (t == QLatin1String("stopping")) {
            // While a stop is in progress the recorder still counts as running. This lets one
            // trait show both views: monitoring_loadqcs is refused because monitoring is running,
            // mictest_run because it is stopped.
            f.recorderRunning = true;
            f.stopInProgress = true;
        } else if (t == QLatin1String("restarting")) {
            // The recorder is deliberately not marked as running here. A restart has to be told
            // apart from a plain stop by this flag alone, and mictest_run words the two
            // differently.
            f.restarting = true;
        } else if (t == QLatin1String("init") || t == QLatin1String("R")) {
            // The trait name is itself the edition value and is stored as it stands. Both values
            // lead to the same refusal of wifi_start.
            f.editionType = t;
        } else if (t == QLatin1String("mictestOff")) {
            f.micTestEnabled = false;
        } else if (t == QLatin1String("mictestLock")) {
            f.micTestLock = true;
        } else if (t == QLatin1String("oldRecorder")) {
            f.recorderVersion = QStringLiteral("4.3.7.9");
            f.recorderRunsMicTest = false;
        } else if (t == QLatin1String("noD")) {
            // A missing drive also has no free space, so both backup refusals would apply. The row
            // "backup no drive" thereby settles that the missing drive is reported first.
            f.backupDrivePresent = false;
            f.backupDriveFreeGiB = 0;
        } else if (t == QLatin1String("fullD")) {
            // 0.004 GiB is about 4 MiB: small but not zero. A check for exactly zero free space
            // would let this station pass, and the row "backup full" would fail.
            f.backupDriveFreeGiB = 0.004;
        } else if (t == QLatin1String("backupBusy")) {
            f.backupBusy = true;
        } else if (t == QLatin1String("usgResetting")) {
            // The sense is inverted compared with the other flags: true means no reset is under
            // way, so this trait clears the field instead of setting it.
            f.usgResetIdle = false;
        } else if (t == QLatin1String("modemLock")) {
            f.modemResetLock = true;
        } else if (t == QLatin1String("noIoWarrior")) {
            // This fact is a text, not a flag: it is the reason itself and reappears in the reply
            // behind "ERROR - ".
            f.outputsUnavailable = QStringLiteral("IO-Warrior not connected");
        } else {
            // A misspelled trait must not be skipped, because the row would then silently test the
            // baseline station and might still pass. qFatal ends the whole run at once.
            qFatal("unknown trait %s", qPrintable(t));
        }
    }
    return f;
}

} // namespace

// Checks the command language purely through its free functions, mainly decide, which turns a
// command text and the station facts into a Decision. No member holds state, so the tests do not
// depend on their order. Three tests read their rows from a table, the other four call the
// functions directly.
class TestMqttCommands : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a test with its table by name, here replies with replies_data. Renaming only
    // one of them leaves the test without rows, and its QFETCH calls then fail.
    void replies_data();
    void replies();
    void refusalTexts_data();
    void refusalTexts();
    void outcomeRefusalTexts();
    void monitoringStartValues();
    void configurationValues();
    void numbersAndTimes_data();
    void numbersAndTimes();
    void hostilePayloads();
};

// The rows fix the order of the refusals as well as their wording. Where a row holds two faults at
// once, the reply shows which check comes first: "mictest_run x" on a station with the test
// disabled must report the argument. Keep both faults when editing such a row, or the order is no
// longer tested.
void TestMqttCommands::replies_data()
{
    // Column types must match what the rows stream in. Plain literals are turned into QString by
    // Qt Test, reading them as UTF-8, so they fit these columns next to rows built from real
    // QString values.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("reply");

    // Frame: prefix test without case, blanks as separators, empty parts count.
    QTest::newRow("upper case") << "REBOOT" << "" << "Rebooting";
    // "rebooting" begins with "reboot" and contains no blank, so it is the keyword with no
    // arguments.
    QTest::newRow("prefix") << "rebooting" << "" << "Rebooting";
    // The text is not trimmed before the keyword test, so with a blank in front it no longer
    // begins with a keyword.
    QTest::newRow("leading blank") << " reboot" << "" << "Invalid Request";
    // Splitting at the blank gives "reboot" and an empty second part. That empty part counts as an
    // argument, and reboot takes none.
    QTest::newRow("trailing blank") << "reboot " << "" << "ERROR - Invalid Argument";
    QTest::newRow("unknown") << "status" << "" << "Invalid Request";
    QTest::newRow("empty") << "" << "" << "Invalid Request";
    // Without a blank the whole text is one part that still begins with "reboot", so "now" is
    // never seen as an argument.
    QTest::newRow("tab is no separator") << "reboot\tnow" << "" << "Rebooting";

    // wifi_start: edition first, then the arguments, SSID, password.
    QTest::newRow("wifi double blank") << "wifi_start  ssid=abc" << "" << "ERROR - Invalid Argument";
    QTest::newRow("wifi short ssid") << "wifi_start ssid=a" << "" << "ERROR - Invalid SSID";
    QTest::newRow("wifi ssid line end") << "wifi_start ssid=abc\n" << "" << "ERROR - Invalid SSID";
    // 26 characters are too many, while the 24 signs of the row below are accepted, so the limit
    // lies between them.
    QTest::newRow("wifi ssid too long") << "wifi_start ssid=" + QString(26, 'a') << "" << "ERROR - Invalid SSID";
    // The value contains an equals sign of its own, so a value may hold the sign that separates it
    // from its key. The key in capitals shows that keys ignore case too.
    QTest::newRow("wifi ssid signs") << "wifi_start SSID=[a]$@^`,:?=-+_#!/%;.~{}|" << "" << "Starting WIFI-HotSpot";
    QTest::newRow("wifi short password") << "wifi_start password=1234567" << "" << "ERROR - Invalid Password";
    // Eight digits and the umlaut make nine characters, which is long enough. The refusal
    // therefore comes from the character outside ASCII, not from the length.
    QTest::newRow("wifi password blankless umlaut") << "wifi_start password=12345678\u00e4" << ""
                                                    << "ERROR - Invalid Password";
    QTest::newRow("wifi alone") << "wifi_start" << "" << "Starting WIFI-HotSpot";
    QTest::newRow("wifi init") << "wifi_start" << "init" << "ERROR - WIFI not available for Vigil R";
    QTest::newRow("wifi R before args") << "wifi_start bogus" << "R" << "ERROR - WIFI not available for Vigil R";
    // The order is the reverse of wifi_start: the same kind of double fault, a bad argument on
    // edition R, reports the argument here and the edition there.
    QTest::newRow("wifi_stop args before R") << "wifi_stop x" << "R" << "ERROR - Invalid Argument";
    QTest::newRow("wifi_stop R") << "wifi_stop" << "R" << "ERROR - WIFI not available for Vigil R";
    QTest::newRow("wifi_stop") << "wifi_stop" << "" << "Stopping WIFI-HotSpot";

    // mictest_run refusal order.
    QTest::newRow("mictest args") << "mictest_run x" << "mictestOff" << "ERROR - Invalid Argument";
    QTest::newRow("mictest disabled") << "mictest_run" << "mictestOff" << "ERROR - Microphone Test disabled";
    // The lock is held, but no recorder runs, and the stopped monitoring is what gets reported.
    // The lock only matters once the recorder is running.
    QTest::newRow("mictest stopped") << "mictest_run" << "mictestLock" << "ERROR - Monitoring stopped";
    QTest::newRow("mictest stopping") << "mictest_run" << "stopping" << "ERROR - Monitoring stopped";
    // During an end or the pause before its restart the recorder is coming back.
    QTest::newRow("mictest restarting") << "mictest_run" << "restarting" << "ERROR - Monitoring is restarting";
    // Lock and old version both stand in the way here, and the lock is reported. The next row
    // drops the lock so that the version refusal shows.
    QTest::newRow("mictest lock") << "mictest_run" << "recording,mictestLock,oldRecorder"
                                  << "ERROR - Microphone Test already running";
    QTest::newRow("mictest version") << "mictest_run" << "recording,oldRecorder"
                                     << "ERROR - Microphone Test not supported by RECORDER version 4.3.7.9";
    QTest::newRow("mictest runs") << "mictest_run" << "recording" << "Running Microphone Test";

    QTest::newRow("backup args") << "backup_run now" << "noD" << "ERROR - Invalid Argument";
    QTest::newRow("backup no drive") << "backup_run" << "noD" << "ERROR - No backup drive D:/ detected";
    // A full drive and a running backup together: the space is checked before the busy state.
    QTest::newRow("backup full") << "backup_run" << "fullD,backupBusy" << "ERROR - No free disc space on backup drive D:/";
    QTest::newRow("backup busy") << "backup_run" << "backupBusy" << "ERROR - Backup already running";
    QTest::newRow("backup") << "backup_run" << "" << "Running Backup";

    QTest::newRow("modem args") << "modem_reset 1" << "" << "ERROR - Invalid Argument";
    QTest::newRow("modem lock") << "modem_reset" << "modemLock" << "ERROR - Modem Reset already executing";
    QTest::newRow("usg running") << "usg_reset" << "recording" << "ERROR - Monitoring is running";
    QTest::newRow("usg resetting") << "usg_reset" << "usgResetting" << "ERROR - UltraSoundGate Reset already executing";
    QTest::newRow("usg") << "usg_reset" << "" << "Resetting UltraSoundGate";
    // Outputs that cannot be switched refuse both resets, after the refusals of their own.
    QTest::newRow("modem, no IO-Warrior") << "modem_reset"
                                          << "noIoWarrior"
                                          << "ERROR - IO-Warrior not connected";
    QTest::newRow("modem lock, no IO-Warrior") << "modem_reset"
                                               << "modemLock,noIoWarrior"
                                               << "ERROR - Modem Reset already executing";
    QTest::newRow("usg, no IO-Warrior") << "usg_reset"
                                        << "noIoWarrior"
                                        << "ERROR - IO-Warrior not connected";
    QTest::newRow("usg running, no IO-Warrior") << "usg_reset"
                                                << "recording,noIoWarrior"
                                                << "ERROR - Monitoring is running";
    QTest::newRow("kill stopped") << "recorder_kill" << "" << "ERROR - RECORDER is not running";
    QTest::newRow("kill") << "recorder_kill" << "recording" << "Killing RECORDER";
    // Whether there is anything to stop is the recorder control's, by the monitoring's phase
    // (stopRefused words its refusals); the language checks the arguments.
    QTest::newRow("stop") << "monitoring_stop" << "recording" << "Stopping Monitoring";
    QTest::newRow("stop args") << "monitoring_stop x" << "restarting" << "ERROR - Invalid Argument";
    // A stop in progress is not enough for loading settings; the recorder has to be gone.
    QTest::newRow("qcs running") << "monitoring_loadqcs" << "stopping" << "ERROR - Monitoring is running";
    QTest::newRow("qcs") << "monitoring_loadqcs" << "" << "Loading QCS Settings";
    QTest::newRow("log with argument") << "remotelog_get x" << "" << "ERROR - Invalid Argument";

    // monitoring_start forms and errors.
    QTest::newRow("start ungated") << "monitoring_start" << "recording" << "Starting Monitoring ungated";
    QTest::newRow("start one period") << "monitoring_start period1=21:30-05:00" << ""
                                      << "Starting Monitoring with 21:30-05:00";
    // A second period given alone takes the place of the first. monitoringStartValues checks that
    // its times really arrive in period1.
    QTest::newRow("start period2 alone") << "monitoring_start period2=20:00-04:00" << ""
                                         << "Starting Monitoring with 20:00-04:00";
    // The times are read by their position and the character between them is ignored. The reply is
    // built anew with a hyphen, so it differs from what was sent.
    QTest::newRow("start middle not read") << "monitoring_start period1=22:00/06:30" << ""
                                           << "Starting Monitoring with 22:00-06:30";
    // A single time serves as both start and end of the period.
    QTest::newRow("start one time") << "monitoring_start period1=22:00" << "" << "Starting Monitoring with 22:00-22:00";
    QTest::newRow("start two periods") << "monitoring_start period1=21:30-23:00 PERIOD2=03:05-05:00" << ""
                                       << "Starting Monitoring with 21:30-23:00 and 03:05-05:00";
    QTest::newRow("start rel and period") << "monitoring_start period1=22:00-06:00 relPeriod=30/30" << ""
                                          << "ERROR - Invalid Arguments";
    QTest::newRow("start bad period1") << "monitoring_start period1=25:00-06:00" << "" << "ERROR - Invalid period1 Argument";
    QTest::newRow("start bad period2") << "monitoring_start period1=22:00-06:00 period2=x" << ""
                                       << "ERROR - Invalid period2 Argument";
    QTest::newRow("start rel one part") << "monitoring_start relPeriod=30" << "" << "ERROR - Invalid relPeriod Argument";
    // "30/1/" splits into three parts, the last one empty. The number of parts must be exactly
    // two, so the trailing slash is enough for a refusal.
    QTest::newRow("start rel three parts") << "monitoring_start relPeriod=30/1/" << ""
                                           << "ERROR - Invalid relPeriod Argument";
    QTest::newRow("start rel") << "monitoring_start relPeriod=30/-15" << ""
                               << "Starting Monitoring relativ to Sunset and Sunrise with 30/-15";
    // "x/" has the required two parts, "x" and an empty one. Only the count is checked, and parts
    // that are no numbers become 0, which gives 0/0.
    QTest::newRow("start rel words") << "monitoring_start relPeriod=x/" << ""
                                     << "Starting Monitoring relativ to Sunset and Sunrise with 0/0";
    QTest::newRow("start unknown key") << "monitoring_start period3=1" << "" << "ERROR - Invalid Argument";
    // The start check, and whether a start waits for the devices, are the recorder control's.

    // mictest_set and backup_set.
    QTest::newRow("mictest_set atstart alone") << "mictest_set atstart=1" << ""
                                               << "ERROR - Atstart Argument requires Enable Argument";
    // The bare keyword has no arguments and is told that one is missing. With a trailing blank, as
    // in the next row, there is an empty argument, and that is an invalid one.
    QTest::newRow("mictest_set missing") << "mictest_set" << "" << "ERROR - Missing Argument";
    QTest::newRow("mictest_set empty part") << "mictest_set " << "" << "ERROR - Invalid Argument";
    // The recorder is running as well, yet the bad time is reported: arguments are judged before
    // the state of the station. The next row has a valid time and so gets as far as the running
    // check.
    QTest::newRow("mictest_set bad time first") << "mictest_set time=24:00 enable=1" << "recording"
                                                << "ERROR - Invalid Time";
    QTest::newRow("mictest_set running") << "mictest_set time=21:58 enable=1" << "recording"
                                         << "ERROR - Monitoring is running";
    QTest::newRow("mictest_set enable") << "mictest_set enable=2" << "" << "ERROR - Invalid Enable Argument";
    QTest::newRow("mictest_set atstart") << "mictest_set enable=1 atstart=yes" << "" << "ERROR - Invalid Atstart Argument";
    // A key with an empty value passes: it counts as an argument being present and is not judged
    // as a time.
    QTest::newRow("mictest_set empty value") << "mictest_set time=" << "" << "Setting Microphone Test";
    QTest::newRow("mictest_set") << "mictest_set enable=1 atstart=1 time=21:58" << "" << "Setting Microphone Test";
    QTest::newRow("backup_set missing") << "backup_set" << "" << "ERROR - Missing Argument";
    QTest::newRow("backup_set key") << "backup_set atstart=1" << "" << "ERROR - Invalid Argument";
    QTest::newRow("backup_set time") << "backup_set time=7:00" << "" << "ERROR - Invalid Time";
    QTest::newRow("backup_set enable") << "backup_set enable=on" << "" << "ERROR - Invalid Enable Argument";
    // Unlike mictest_set, this command is accepted while the recorder runs.
    QTest::newRow("backup_set while recording") << "backup_set enable=0 time=03:15" << "recording" << "Setting Backup";

    // location_set: bounds included, C locale only.
    QTest::newRow("location") << "location_set lat=49.45 long=11.08" << "" << "Setting Location";
    // Both values lie exactly on their bounds and must pass, so the range checks may not exclude
    // the limits.
    QTest::newRow("location bounds") << "location_set lat=-90 long=180" << "" << "Setting Location";
    QTest::newRow("location lat range") << "location_set lat=95 long=10" << "" << "ERROR - Invalid Latitude";
    QTest::newRow("location missing") << "location_set lat=49.45" << "" << "ERROR - Missing Argument";
    QTest::newRow("location comma") << "location_set lat=49,45 long=11" << "" << "ERROR - Invalid Latitude";
    QTest::newRow("location comma long") << "location_set lat=49 long=1,5" << "" << "ERROR - Invalid Longitude";
    // A range check alone would not catch this one: comparisons with NaN are false, so it is
    // neither below -90 nor above 90. The number parser has to refuse the word itself.
    QTest::newRow("location nan") << "location_set lat=nan long=0" << "" << "ERROR - Invalid Latitude";
    // 1e1 is 10 and within range, so it is the notation that is refused.
    QTest::newRow("location exponent") << "location_set lat=1e1 long=0" << "" << "ERROR - Invalid Latitude";
    QTest::newRow("location long range") << "location_set lat=0 long=-180.5" << "" << "ERROR - Invalid Longitude";
    QTest::newRow("location running") << "location_set lat=0 long=0" << "stopping" << "ERROR - Monitoring is running";

    // calibration_set: blanks and empty parts allowed, checks in their order.
    const QString cal = QStringLiteral("calibration_set ");
    QTest::newRow("cal ok") << cal + "ch=2 integratedRef=0 referenceFs=-40 triggerLevel=60" << "" << "Setting Calibration";
    // A tab does not separate, so the value of referenceFs becomes "-40", the tab and
    // "triggerLevel=60" in one piece. That is no number, hence an invalid referenceFs and not a
    // missing triggerLevel.
    QTest::newRow("cal tab joins") << cal + " ch=2   integratedRef=0 referenceFs=-40\ttriggerLevel=60 " << ""
                                   << "ERROR - Invalid referenceFs Argument";
    // The extra blanks produce empty parts, which this command skips, whereas wifi_start refuses
    // them.
    QTest::newRow("cal double blanks") << cal + " ch=2   integratedRef=0  referenceFs=-40 triggerLevel=60 " << ""
                                       << "Setting Calibration";
    // referenceSpl is needed only with integratedRef=1. Leaving it out is then reported as
    // invalid, not as missing like the other keys.
    QTest::newRow("cal spl missing") << cal + "ch=2 integratedRef=1 referenceFs=-40 triggerLevel=60" << ""
                                     << "ERROR - Invalid referenceSpl Argument";
    QTest::newRow("cal spl") << cal + "ch=2 integratedRef=1 referenceSpl=200 referenceFs=-40 triggerLevel=60" << ""
                             << "Setting Calibration";
    QTest::newRow("cal ch 5") << cal + "ch=5 integratedRef=0 referenceFs=-40 triggerLevel=60" << ""
                              << "ERROR - Invalid ch Argument";
    QTest::newRow("cal fs 0") << cal + "ch=1 integratedRef=0 referenceFs=0 triggerLevel=60" << ""
                              << "ERROR - Invalid referenceFs Argument";
    // -100 is accepted while 0 in the row above is refused, so the lower end belongs to the range
    // and zero does not.
    QTest::newRow("cal fs -100") << cal + "ch=1 integratedRef=0 referenceFs=-100 triggerLevel=60" << ""
                                 << "Setting Calibration";
    // Several keys are missing here, but only the first in the fixed order is named. The rows
    // below add one key at a time and walk through integratedRef, referenceFs and triggerLevel.
    QTest::newRow("cal missing ch") << cal + "integratedRef=0" << "" << "ERROR - Missing ch Argument";
    QTest::newRow("cal missing ref") << cal + "ch=1" << "" << "ERROR - Missing integratedRef Argument";
    // referenceFs is missing too, but the bad value comes first: a key is checked for presence and
    // value before the next key is looked at.
    QTest::newRow("cal ref 2") << cal + "ch=1 integratedRef=2" << "" << "ERROR - Invalid integratedRef Argument";
    QTest::newRow("cal missing fs") << cal + "ch=1 integratedRef=0" << "" << "ERROR - Missing referenceFs Argument";
    QTest::newRow("cal missing trigger") << cal + "ch=1 integratedRef=0 referenceFs=-40" << ""
                                         << "ERROR - Missing triggerLevel Argument";
    QTest::newRow("cal trigger 0") << cal + "ch=1 integratedRef=0 referenceFs=-40 triggerLevel=0" << ""
                                   << "ERROR - Invalid triggerLevel Argument";
    QTest::newRow("cal cable length") << cal + "ch=1 integratedRef=0 referenceFs=-40 triggerLevel=60 cableLength=201"
                                      << "" << "ERROR - Invalid cableLength Argument";
    // The key may be left out altogether, but once given it needs a value. That it comes first in
    // the command makes no difference.
    QTest::newRow("cal cable length empty") << cal + "cableLength= ch=1 integratedRef=0 referenceFs=-40 triggerLevel=60"
                                            << "" << "ERROR - Invalid cableLength Argument";
    QTest::newRow("cal cable type") << cal + "ch=1 integratedRef=0 referenceFs=-40 triggerLevel=60 cableType=2" << ""
                                    << "ERROR - Invalid cableType Argument";
    QTest::newRow("cal running") << cal + "ch=1 integratedRef=0 referenceFs=-40 triggerLevel=60" << "recording"
                                 << "ERROR - Monitoring is running";
    // integratedRef is missing as well, but the unknown key is reported: keys are recognised
    // before the checks for missing ones start.
    QTest::newRow("cal unknown") << cal + "ch=1 gain=3" << "" << "ERROR - Invalid Argument";

    // id_set: file-name characters and control characters are refused.
    QTest::newRow("id") << "id_set id=Site_" << "" << "Setting ID";
    QTest::newRow("id slash") << "id_set id=a/b" << "" << "ERROR - Invalid ID Argument";
    QTest::newRow("id pipe") << "id_set id=a|b" << "" << "ERROR - Invalid ID Argument";
    QTest::newRow("id tab") << "id_set id=a\tb" << "" << "ERROR - Invalid ID Argument";
    // Built from QString pieces because a NUL inside a plain literal would end the text there. The
    // command would shrink to "id_set id=a", which is a valid one.
    QTest::newRow("id nul") << QStringLiteral("id_set id=a") + QChar(0) + "b" << "" << "ERROR - Invalid ID Argument";
    // Here an empty value counts as missing, other than the empty time of mictest_set.
    QTest::newRow("id missing") << "id_set id=" << "" << "ERROR - Missing Argument";
    QTest::newRow("id key") << "id_set name=x" << "" << "ERROR - Invalid Argument";
    QTest::newRow("id running") << "id_set id=x" << "recording" << "ERROR - Monitoring is running";

    // monitoring_set: directory rule and channel-name rule.
    QTest::newRow("dir") << "monitoring_set dir=E:/Data" << "" << "Setting Monitoring Directory";
    QTest::newRow("dir relative") << "monitoring_set dir=../../x" << "" << "ERROR - Invalid dir Argument";
    // The path starts with a drive like an accepted one, so the drive check is not enough; the
    // parent steps inside it must be found too.
    QTest::newRow("dir climbs") << "monitoring_set dir=C:/Vigil/../../etc" << "" << "ERROR - Invalid dir Argument";
    QTest::newRow("dir unix") << "monitoring_set dir=/tmp/x" << "" << "ERROR - Invalid dir Argument";
    QTest::newRow("dir drive only") << "monitoring_set dir=C:" << "" << "ERROR - Invalid dir Argument";
    // The directory and the channel name are two separate forms of the command and cannot be
    // combined.
    QTest::newRow("dir with name") << "monitoring_set dir=E:/Data ch=1 name=x" << "" << "ERROR - Invalid Arguments";
    QTest::newRow("name") << "monitoring_set ch=3 name=South" << "" << "Setting Name of Channel 3";
    QTest::newRow("name missing") << "monitoring_set ch=3" << "" << "ERROR - Invalid Arguments";
    QTest::newRow("name ch 5") << "monitoring_set ch=5 name=x" << "" << "ERROR - Invalid ch Argument";
    // QString's own number conversion skips surrounding white space and would read this as 1, so
    // the refusal needs a stricter check.
    QTest::newRow("name ch sign") << "monitoring_set ch=\t1 name=x" << "" << "ERROR - Invalid ch Argument";
    QTest::newRow("name slash") << "monitoring_set ch=1 name=a/b" << "" << "ERROR - Invalid name Argument";
    // Dots alone contain none of the forbidden characters, but as a folder name ".." means the
    // parent folder.
    QTest::newRow("name dots") << "monitoring_set ch=1 name=.." << "" << "ERROR - Invalid name Argument";
    QTest::newRow("name line end") << "monitoring_set ch=1 name=a\r\nb" << "" << "ERROR - Invalid name Argument";
    QTest::newRow("monitoring_set missing") << "monitoring_set" << "" << "ERROR - Missing Argument";
    QTest::newRow("monitoring_set running") << "monitoring_set ch=1 name=x" << "recording"
                                            << "ERROR - Monitoring is running";

    QTest::newRow("mqtt 2") << "mqtt_set sendWavs=2" << "" << "ERROR - Invalid sendWavs Argument";
    QTest::newRow("mqtt missing") << "mqtt_set" << "" << "ERROR - Missing Argument";
    QTest::newRow("mqtt key") << "mqtt_set sendWav=1" << "" << "ERROR - Invalid Argument";
    QTest::newRow("mqtt on") << "mqtt_set sendWavs=1" << "recording" << "Activating WAV sending";
    // Both spellings mean the same key, and the later one decides: 1, then 0, ends in switching
    // off.
    QTest::newRow("mqtt off last wins") << "mqtt_set SENDWAVS=1 sendWavs=0" << "" << "Deactivating WAV sending";
}

// Runs decide on one row and compares the reply to the letter, then checks that the other parts of
// the Decision agree with it.
void TestMqttCommands::replies()
{
    QFETCH(QString, command);
    QFETCH(QString, station);
    QFETCH(QString, reply);
    const Decision d = decide(command, facts(station));
    QCOMPARE(d.texts.reply, reply);
    // The refused flag must match the reply's wording in both directions. "Invalid Request" lacks
    // the prefix, so a text without a keyword does not count as refused.
    QCOMPARE(d.refused, reply.startsWith(QLatin1String("ERROR - ")));
    // A text that is no command gets its reply but leaves no trace in the remote log.
    if (d.keyword == Keyword::None) {
        QVERIFY(d.texts.log.isEmpty());
    } else {
        // Every handled request leaves a remote-log line and a status text.
        QVERIFY(!d.texts.log.isEmpty());
        QVERIFY(!d.texts.status.isEmpty());
    }
}

// Holds the log and status texts, which are worded separately from the reply and often differ from
// each other. Accepted commands are listed as well as refused ones.
void TestMqttCommands::refusalTexts_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("status");

    QTest::newRow("wifi edition") << "wifi_start" << "R"
                                  << "Start WIFI-Hotspot by MQTT - Error - Not available for Vigil R"
                                  << "WIFI-HotSpot cannot be started by MQTT command - WIFI not available for Vigil R";
    QTest::newRow("reboot") << "Reboot" << "" << "Reboot by MQTT" << "Vigil will reboot by MQTT command";
    QTest::newRow("usg running") << "usg_reset" << "recording"
                                 << "Cannot reset UltraSoundGate by MQTT command - Monitoring is running"
                                 << "Cannot rest UltraSoundGate by MQTT command - Monitoring is running";
    QTest::newRow("qcs running") << "monitoring_loadqcs" << "recording"
                                 << "Cannot load QCS Settings by MQTT command - Monitoring is running"
                                 << "Cannot load QCS Settingss by MQTT command - Monitoring is running";
    // period2 clashes with relPeriod just as period1 does in the replies table.
    QTest::newRow("start rel period") << "monitoring_start relPeriod=1/1 period2=22:00-23:00" << ""
                                      << "Start Monitoring by MQTT - Error -  Invalid Arguments"
                                      << "Start Monitoring by MQTT - Error -  Invalid Arguments";
    QTest::newRow("start period") << "monitoring_start period1=21:30-05:00" << ""
                                  << "Start Monitoring by MQTT: 21:30-05:00" << "Start Monitoring by MQTT: 21:30-05:00";
    QTest::newRow("start rel") << "monitoring_start relPeriod=30/-15" << ""
                               << "Start Monitoring relativ to Sunset and Sunrise with 30/-15 by MQTT"
                               << "Start Monitoring relativ to Sunset and Sunrise with 30/-15 by MQTT";
    QTest::newRow("log file") << "mictestlog_get" << "" << "Send \"reference.txt\" by MQTT"
                              << "Send \"reference.txt\" by MQTT command";
    QTest::newRow("log file refused") << "meteorolog_get 1" << ""
                                      << "Cannot send \"conditionlog.txt\" by MQTT command - Invalid Argument"
                                      << "Cannot send \"conditionlog.txt\" by MQTT command - Invalid Argument";
    QTest::newRow("dir") << "monitoring_set dir=../x" << ""
                         << "Cannot set set Monitoring Settings by MQTT command - Invalid dir Argument"
                         << "Cannot set set Monitoring Settings by MQTT command - Invalid dir Argument";
    // Zero lies just below the lowest channel; the upper end is tested with ch=5 in the replies
    // table.
    QTest::newRow("name ch") << "monitoring_set ch=0 name=x" << ""
                             << "Cannot set Calibration by MQTT command - Invalid ch Argument"
                             << "Cannot set Calibration by MQTT command - Invalid ch Argument";
    // The texts repeat the channel as it was typed, "02", and not the number parsed from it.
    QTest::newRow("channel name") << "monitoring_set ch=02 name=x" << "" << "Channel Name of Channel 02 is set by MQTT"
                                  << "Channel Name of Channel 02 is set by MQTT command";
    QTest::newRow("mictest_set running") << "mictest_set enable=0" << "recording"
                                         << "Cannot set Microphone Test by MQTT command - Monitoring is running"
                                         << "Cannot set Microphone Test by MQTT command - Monitoring is running";
    QTest::newRow("mqtt") << "mqtt_set sendWavs=1" << "" << "WAV sending is activated by MQTT"
                          << "WAV sending is activated by MQTT";
}

// The comparison is exact, down to blanks, so a changed wording has to be changed in the table
// too. The reply is left out because replies covers it.
void TestMqttCommands::refusalTexts()
{
    QFETCH(QString, command);
    QFETCH(QString, station);
    QFETCH(QString, log);
    QFETCH(QString, status);
    const Decision d = decide(command, facts(station));
    QCOMPARE(d.texts.log, log);
    QCOMPARE(d.texts.status, status);
}

// The refusals the window words from the recorder control's outcome keep the station's texts.
void TestMqttCommands::outcomeRefusalTexts()
{
    // Only the bare reason is passed in; the function puts a different sentence around it for log,
    // status and reply.
    const Texts notRunning = stopRefused(QStringLiteral("Monitoring is not running"));
    QCOMPARE(notRunning.log, QStringLiteral("Cannot stop Monitoring by MQTT command - Monitoring is not running"));
    QCOMPARE(notRunning.status,
             QStringLiteral("Monitoring cannot be stopped by MQTT command - Monitoring is not running"));
    QCOMPARE(notRunning.reply, QStringLiteral("ERROR - Monitoring is not running"));
    QCOMPARE(stopRefused(QStringLiteral("Monitoring is starting")).reply,
             QStringLiteral("ERROR - Monitoring is starting"));
    // The keyword is needed because the opening of log and status depends on the command, while
    // the reply is just the reason behind "ERROR - ".
    const Texts check = actionFailed(Keyword::MonitoringStart, QStringLiteral("Invalid Calibration"));
    QCOMPARE(check.log, QStringLiteral("Start Monitoring by MQTT - Error - Invalid Calibration"));
    QCOMPARE(check.status, QStringLiteral("Start Monitoring by MQTT - Error - Invalid Calibration"));
    QCOMPARE(check.reply, QStringLiteral("ERROR - Invalid Calibration"));
}

// Checks the values a start hands on, which the reply texts alone do not prove.
void TestMqttCommands::monitoringStartValues()
{
    Decision d = decide(QStringLiteral("monitoring_start period2=20:00-04:05"), facts(QString()));
    QCOMPARE(d.mode, StartMode::OnePeriod);
    // A period is four numbers: start hour, start minute, end hour, end minute. Copying them into
    // a QVector compares them by content at once; 20:00-04:05 becomes 20, 0, 4, 5.
    QCOMPARE(QVector<int>(d.period1, d.period1 + 4), QVector<int>({20, 0, 4, 5}));

    d = decide(QStringLiteral("monitoring_start period1=21:30-23:00 period2=03:05-05:00"), facts(QString()));
    QCOMPARE(d.mode, StartMode::TwoPeriods);
    QCOMPARE(QVector<int>(d.period2, d.period2 + 4), QVector<int>({3, 5, 5, 0}));

    // An explicit plus sign is accepted, and the minus of the second value has to survive.
    d = decide(QStringLiteral("monitoring_start relPeriod=+30/-15"), facts(QString()));
    QCOMPARE(d.mode, StartMode::Relative);
    QCOMPARE(d.startDelay, 30);
    QCOMPARE(d.stopDelay, -15);

    // An empty period counts as not given, so the start falls back to ungated instead of being
    // refused.
    QCOMPARE(decide(QStringLiteral("monitoring_start period1="), facts(QString())).mode, StartMode::Ungated);
}

// Each call of decide returns a new Decision, so a value seen in one block cannot come from the
// command before it.
void TestMqttCommands::configurationValues()
{
    const StationFacts f = facts(QString());
    // The repeated key is not adjacent to the first one, and the last still wins without
    // disturbing the password in between.
    Decision d = decide(QStringLiteral("wifi_start ssid=One password=abcdefgh ssid=Two"), f);
    QCOMPARE(d.ssid, QStringLiteral("Two"));
    QCOMPARE(d.password, QStringLiteral("abcdefgh"));

    d = decide(QStringLiteral("calibration_set ch=2 integratedRef=0 referenceFs=-40 triggerLevel=60"), f);
    QCOMPARE(d.channel, 2);
    // No referenceSpl was sent; with integratedRef=0 the Decision carries 96 by default. The two
    // cable values further down default to 0 in the same way.
    QCOMPARE(d.referenceSpl, 96.0);
    QCOMPARE(d.referenceFs, -40.0);
    QCOMPARE(d.triggerLevel, 60.0);
    QCOMPARE(d.cableLength, 0);
    QCOMPARE(d.cableType, 0);
    d = decide(QStringLiteral("calibration_set cableType=1 ch=4 integratedRef=1 referenceSpl=80.5 referenceFs=-12.25 "
                              "triggerLevel=55 cableLength=30"),
               f);
    QCOMPARE(d.referenceSpl, 80.5);
    QCOMPARE(d.referenceFs, -12.25);
    QCOMPARE(d.cableLength, 30);
    QCOMPARE(d.cableType, 1);

    d = decide(QStringLiteral("mictest_set enable=1 time=00:01"), f);
    QCOMPARE(d.enable, 1);
    // -1 stands for "not given", which keeps an omitted atstart distinct from atstart=0.
    QCOMPARE(d.atstart, -1);
    QCOMPARE(d.time, QTime(0, 1));

    d = decide(QStringLiteral("monitoring_set dir=e:\\Data"), f);
    // The path is normalised: the drive letter is raised, the backslash becomes a slash and a
    // closing slash is added, so e:\Data turns into E:/Data/.
    QCOMPARE(d.directory, QStringLiteral("E:/Data/"));
    // The field of the other form stays empty, here the channel name and below the directory,
    // which tells the two forms of monitoring_set apart.
    QVERIFY(d.channelName.isEmpty());
    d = decide(QStringLiteral("monitoring_set ch=3 name=South"), f);
    QCOMPARE(d.channel, 3);
    QCOMPARE(d.channelName, QStringLiteral("South"));
    QVERIFY(d.directory.isEmpty());

    d = decide(QStringLiteral("mictestlog_get"), f);
    QCOMPARE(d.fileName, QStringLiteral("reference.txt"));
    // An accepted request for a file has no reply text; the Decision names the file instead.
    QVERIFY(d.texts.reply.isEmpty());
}

// Number and clock time are judged separately for the same text, so a row also shows that one
// parser does not take the other's format.
void TestMqttCommands::numbersAndTimes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("number");
    QTest::addColumn<bool>("clockTime");

    QTest::newRow("integer") << "49" << true << false;
    QTest::newRow("decimal") << "-49.25" << true << false;
    QTest::newRow("leading point") << ".5" << true << false;
    QTest::newRow("comma") << "49,45" << false << false;
    QTest::newRow("exponent") << "1e3" << false << false;
    QTest::newRow("inf") << "inf" << false << false;
    QTest::newRow("blank") << " 4" << false << false;
    QTest::newRow("clock") << "21:58" << false << true;
    QTest::newRow("midnight") << "00:00" << false << true;
    QTest::newRow("hour 24") << "24:00" << false << false;
    QTest::newRow("one digit") << "7:00" << false << false;
    QTest::newRow("seconds") << "07:00:00" << false << false;
}

void TestMqttCommands::numbersAndTimes()
{
    QFETCH(QString, text);
    QFETCH(bool, number);
    QFETCH(bool, clockTime);
    double value = 0;
    // Only the verdict is compared; value is there because the function needs somewhere to write
    // the number.
    QCOMPARE(parseNumber(text, value), number);
    QCOMPARE(parseClockTime(text).isValid(), clockTime);
}

void TestMqttCommands::hostilePayloads()
{
    const StationFacts f = facts(QString());
    // Long payloads are refused whole; up to the limit every part is read and the last key wins.
    QCOMPARE(decide(QStringLiteral("reboot") + QString(200000, QLatin1Char('x')), f).texts.reply,
             QStringLiteral("ERROR - Invalid Argument"));
    // The ten characters of "id_set id=" come on top of maxRequestLength, so this is over the
    // limit although its form is right. It must be refused, not cut to length.
    QCOMPARE(decide(QStringLiteral("id_set id=") + QString(maxRequestLength, QLatin1Char('a')), f).texts.reply,
             QStringLiteral("ERROR - Invalid Argument"));
    // Without a keyword the answer stays "Invalid Request" even over the limit, so the keyword is
    // looked for before the length counts.
    QCOMPARE(decide(QString(maxRequestLength + 1, QLatin1Char('x')), f).texts.reply, QStringLiteral("Invalid Request"));
    QString many = QStringLiteral("location_set");
    // The 13 is the length of " lat=1 long=2" and must follow that text if it changes. The loop
    // stops just short of the limit; the six characters of " lat=3" are added afterwards and the
    // sum still has to fit.
    while (many.size() + 13 < maxRequestLength)
        many += QStringLiteral(" lat=1 long=2");
    const Decision longest = decide(many + QStringLiteral(" lat=3"), f);
    QVERIFY(!longest.refused);
    // The very last part was read: a parser that stopped early would report 1 from the repeated
    // pairs.
    QCOMPARE(longest.latitude, 3.0);
    // Control characters never reach the folder names.
    for (const QString &name : {QStringLiteral("a\u0001b"), QStringLiteral("a\u007fb"), QStringLiteral("x\u2028y"),
                                QStringLiteral("a\\b"), QStringLiteral("a:b"), QStringLiteral("a*b")}) {
        const Decision d = decide(QStringLiteral("monitoring_set ch=1 name=") + name, f);
        QVERIFY2(d.refused, qPrintable(name));
        // A refused Decision must not carry the rejected name either, so that it cannot be used by
        // code that overlooks the flag.
        QVERIFY(d.channelName.isEmpty());
    }
}

// No application object is created, so what is tested here must work without an event loop.
QTEST_APPLESS_MAIN(TestMqttCommands)
#include "test_mqttcommands.moc"
