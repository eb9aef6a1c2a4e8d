/*
 * Builds the text of a factory recorder configuration in memory and writes one such file per
 * RecorderConfigSet entry into a folder. The index chooses between two layouts, normal and bird,
 * which differ in their channel name keys and in two extra sections. The finished text is padded
 * to a minimum length, so the number of filler options depends on how many lines come before them.
 * Writing goes on after a failure, and the result tells whether every file was stored.
 */
#include "monitoring/recorderdefaults.h"

#include "monitoring/recorderconfigset.h"

#include <QSaveFile>
#include <QStringList>

namespace {

// A configuration the recorder accepts has at least this many lines.
constexpr int minimumLines = 899;

} // namespace

// The index is not range-checked: values below 5 give the normal layout and the rest the bird
// layout. Within a layout the bytes are identical, because nothing else depends on the index.
QByteArray defaultRecorderConfig(int index)
{
    const bool bird = index >= 5;
    QStringList lines;
    lines << QStringLiteral("[Configuration]") << QStringLiteral("basedirectory=C:\\Vigil\\");
    for (int ch = 0; ch < 4; ++ch) {
        const QString name = QStringLiteral("ch%1").arg(ch + 1);
        // Bird files use two keys per channel, so ch3 takes name4=ch3 and name5=ch3_bird, while a
        // normal file has just name2=ch3.
        if (bird) {
            lines << QStringLiteral("name%1=%2").arg(2 * ch).arg(name)
                  << QStringLiteral("name%1=%2_bird").arg(2 * ch + 1).arg(name);
        } else {
            lines << QStringLiteral("name%1=%2").arg(ch).arg(name);
        }
    }
    lines << QStringLiteral("samplerate=250000") << QStringLiteral("start0=0") << QStringLiteral("end0=0")
          << QStringLiteral("triggerand=43");
    // Recording period 1 from 20:00 to 06:00, period 2 off, the test-signal window around 12:00.
    const int periods[3][5] = {{1, 20, 0, 6, 0}, {0, 0, 0, 0, 0}, {1, 11, 57, 12, 3}};
    // The columns of the table are enable, from hour, from minute, to hour, to minute. Row 2
    // becomes enable02=1, hfrom02=11, mfrom02=57, hto02=12 and mto02=3.
    for (int p = 0; p < 3; ++p) {
        const QString n = QStringLiteral("0%1").arg(p);
        lines << QStringLiteral("enable%1=%2").arg(n).arg(periods[p][0])
              << QStringLiteral("hfrom%1=%2").arg(n).arg(periods[p][1])
              << QStringLiteral("mfrom%1=%2").arg(n).arg(periods[p][2])
              << QStringLiteral("hto%1=%2").arg(n).arg(periods[p][3])
              << QStringLiteral("mto%1=%2").arg(n).arg(periods[p][4]);
    }
    // Periods 03 to 06 get -1 in their four time keys and no enable key.
    for (int p = 3; p <= 6; ++p) {
        for (const char *key : {"hfrom", "mfrom", "hto", "mto"})
            lines << QStringLiteral("%1%2=-1").arg(QLatin1String(key)).arg(p, 2, 10, QLatin1Char('0'));
    }
    lines << QStringLiteral("TestSignal_hour=12") << QStringLiteral("TestSignal_min=0")
          << QStringLiteral("TestSignal_refsignallevel=1") << QStringLiteral("TestSignal_button1=1")
          << QStringLiteral("TestSignal_autorun=1");
    for (int k = 0; k < 8; ++k) {
        lines << QStringLiteral("fpegel%1=10.000000").arg(k) << QStringLiteral("fullscalespl%1=120.000000").arg(k);
    }
    lines << QString() << QStringLiteral("[FileNameMode]") << QStringLiteral("prefix=Vigil_|") << QString()
          << QStringLiteral("[TimeTable]") << QStringLiteral("Latitude=51.000000")
          << QStringLiteral("Longitude=9.000000") << QString() << QStringLiteral("[TrgCal]")
          << QStringLiteral("level=60.000000") << QStringLiteral("ref=94.000000") << QString()
          << QStringLiteral("[enablesoundcards]") << QStringLiteral("channels=1");
    if (bird) {
        lines << QString() << QStringLiteral("[enabledecimation]") << QStringLiteral("channels=1") << QString()
              << QStringLiteral("[enablefilesizech]") << QStringLiteral("channels=1");
    }
    // The recorder's own settings, kept as they are.
    lines << QString() << QStringLiteral("[RecorderOptions]");
    // The loop is bounded by the total line count, not by i. A normal file has 78 lines at this
    // point and gets option000 to option821, a bird file has 88 and ends at option811; both reach
    // 900.
    for (int i = 0; lines.size() < minimumLines + 1; ++i)
        lines << QStringLiteral("option%1=0").arg(i, 3, 10, QLatin1Char('0'));
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

bool writeDefaultRecorderConfigs(const QString &folder)
{
    bool ok = true;
    for (int i = 0; i < RecorderConfigSet::Count; ++i) {
        QSaveFile file(folder + QStringLiteral("/default") + RecorderConfigSet::fileBaseName(i) + QStringLiteral(".ini"));
        const QByteArray bytes = defaultRecorderConfig(i);
        // The previous result stands last in the chain, so an earlier failure does not stop this
        // file from being written. The size comparison catches a short write, and without commit()
        // QSaveFile leaves an existing target as it was.
        ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit() && ok;
    }
    return ok;
}
