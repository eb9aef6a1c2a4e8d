/*
 * Checks the INI functions and the text append function on real files: a test puts down exact
 * bytes, calls the code, then compares the bytes on disk or the value read back. Some tests go
 * through the privateprofile functions, others through the readIni and writeIni wrappers, which
 * also turn slashes. Failure is provoked with absent folders, a file turned into a folder, a
 * killed writer process and a full disk, and the old content is then compared in full. Expected
 * warnings are announced before the call that logs them, since Qt Test fails a test whose
 * announced message never comes. The tests that look at failedWriteCount compare it with an
 * earlier reading, because the count carries over from one test to the next.
 */
#include "platform/ini/inifiles.h"
#include "platform/ini/privateprofile.h"
#include "tests/platform/mountedfolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the slot
// of the same name, and init runs again before each row, so rows share no files in m_dir.
class TestIni : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void writeKeepsTheRestOfTheFile_data();
    void writeKeepsTheRestOfTheFile();
    void readFollowsTheProfileRules_data();
    void readFollowsTheProfileRules();
    void readsAreCutToTheBuffer();
    void numbersTravelAsText();
    void slashesTurnBothWays();
    void writesGoToEveryFileOfTheList();
    void failedWritesAreCounted();
    void severalFilesAllOrNothing();
    void lineBreaksCannotAddLines();
    void refusesWhatIsNoIniFile_data();
    void refusesWhatIsNoIniFile();
    void driveLettersMapIntoTheStationRoot();
    void crashBeforeRenameLeavesTheOldFile();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void rewriteKeepsPermissionsAndLinks();

    void appendCreatesFoldersAndHeader();
    void appendToExistingFileSkipsHeader();

private:
    // Gives a name inside the current temporary folder. Nothing is created, so a path such as
    // absent/recorderconfig0.ini can point into a folder that does not exist.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    static void put(const QString &file, const QByteArray &bytes);
    static QByteArray get(const QString &file);

    // Owns the folder of the running test. Paths built by path() are valid only until the next
    // init replaces it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestIni::init()
{
    // The assignment destroys the previous QTemporaryDir, which deletes its folder with all
    // content. Rows marked "<missing>" rely on this: they write no file and would otherwise find
    // the one of the row before.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Replaces the whole content, since WriteOnly truncates. Without the Text flag no line ending is
// translated, so \r\n and \n reach the disk as given.
void TestIni::put(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    // On failure these macros return from this helper only. The failure is recorded, but the
    // calling test carries on with its next line.
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Returns the raw bytes, or the marker "<missing>" when the path cannot be opened for reading. An
// empty file gives an empty array, so the two cases stay distinct.
QByteArray TestIni::get(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

void TestIni::writeKeepsTheRestOfTheFile_data()
{
    QTest::addColumn<QByteArray>("before"); // "<missing>": no file yet
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // A file made from nothing gets \r\n endings, unlike the LF rows below, where the existing
    // file sets the style.
    QTest::newRow("new file") << QByteArray("<missing>") << "Configuration"
                              << "basedir"
                              << "C:\\Vigil\\" << QByteArray("[Configuration]\r\nbasedir=C:\\Vigil\\\r\n");
    // The key start stands in two sections. Only the one under [Configuration] may go from 5 to 7;
    // a search that ignored sections would hit start=1 in [TimeTable] first.
    QTest::newRow("replace in place, neighbours untouched")
        << QByteArray(
               "; recorder\r\n[TimeTable]\r\nstart=1\r\n[Configuration]\r\nstart=5\r\n; note\r\nend=2\r\n")
        << "Configuration"
        << "start"
        << "7"
        << QByteArray(
               "; recorder\r\n[TimeTable]\r\nstart=1\r\n[Configuration]\r\nstart=7\r\n; note\r\nend=2\r\n");
    // The match ignores case, but the spelling already in the file stays: GAIN is not rewritten as
    // gain.
    QTest::newRow("names ignore case") << QByteArray("[tRgCaL]\r\nGAIN=1\r\n") << "TrgCal"
                                       << "gain"
                                       << "2" << QByteArray("[tRgCaL]\r\nGAIN=2\r\n");
    // Everything up to the equals sign is kept, everything after it is replaced. The blanks around
    // "old" therefore disappear while those around k remain.
    QTest::newRow("spacing before the sign kept") << QByteArray("[S]\r\n  k  = old \r\n") << "S"
                                                  << "k"
                                                  << "new" << QByteArray("[S]\r\n  k  =new\r\n");
    QTest::newRow("commented key is not the key") << QByteArray("[S]\r\n;k=c\r\nk=1\r\n") << "S"
                                                  << "k"
                                                  << "2" << QByteArray("[S]\r\n;k=c\r\nk=2\r\n");
    // The new key goes behind k=1, the last key of [S], and before the blank line, so that line
    // still separates the two sections.
    QTest::newRow("new key ends its section, LF file stays LF")
        << QByteArray("[S]\nk=1\n\n[T]\nz=2\n") << "S"
        << "n"
        << "5" << QByteArray("[S]\nk=1\nn=5\n\n[T]\nz=2\n");
    // The last line must first be closed, or the result would be "x=1[S]". The ending used is the
    // file's own \n.
    QTest::newRow("new section after a last line without ending")
        << QByteArray("[A]\nx=1") << "S"
        << "k"
        << "v" << QByteArray("[A]\nx=1\n[S]\nk=v\n");
    // The replaced line keeps its own \n although its neighbours end in \r\n; endings are not made
    // uniform.
    QTest::newRow("mixed line endings kept") << QByteArray("[S]\r\nk=1\n[T]\r\nk=1\r\n") << "S"
                                             << "k"
                                             << "2" << QByteArray("[S]\r\nk=2\n[T]\r\nk=1\r\n");
    // The byte 0xFC followed by "l" is not valid UTF-8. Decoding the file as UTF-8 and encoding it
    // again would damage the name line, which this write has no business changing.
    QTest::newRow("Latin-1 file stays Latin-1") << QByteArray("[S]\r\nname=M\xfc"
                                                              "ller\r\nk=1\r\n")
                                                << "S"
                                                << "k"
                                                << "2"
                                                << QByteArray("[S]\r\nname=M\xfc"
                                                              "ller\r\nk=2\r\n");
}

void TestIni::writeKeepsTheRestOfTheFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    const QString file = path(QStringLiteral("config.ini"));
    if (before != "<missing>")
        put(file, before);
    QVERIFY(privateprofile::writeString(section, key, value, file));
    QCOMPARE(get(file), after);
    // The default is empty and no row writes an empty value, so a match here proves the key was
    // found. At this level backslashes come back as they are, as the basedir row shows.
    QCOMPARE(privateprofile::readString(section, key, QString(), file, 2048), value);
}

void TestIni::readFollowsTheProfileRules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<QString>("expected");

    const QByteArray file("[Configuration]\r\n"
                          "Prefix = Vigil \r\n"
                          "quoted=\" padded \"\r\n"
                          "empty=\r\n"
                          "[Other]\r\n"
                          "late=9\r\n");
    // The key is asked for as "prefix" while the file says "Prefix", so this row covers case as
    // well as blanks.
    QTest::newRow("blanks around the value dropped") << file << "Configuration"
                                                     << "prefix"
                                                     << "x"
                                                     << "Vigil";
    // Blanks are trimmed outside the quotes only: the quotes go, and the blanks they enclose stay
    // part of the value.
    QTest::newRow("enclosing quotes dropped") << file << "configuration"
                                              << "QUOTED"
                                              << "x"
                                              << " padded ";
    // A key with nothing after the sign yields an empty string. The default "x" would show that it
    // had been taken for missing.
    QTest::newRow("empty value is not missing") << file << "Configuration"
                                                << "empty"
                                                << "x"
                                                << "";
    // The default loses its trailing blank too: "dflt " comes back as "dflt".
    QTest::newRow("key of another section is missing") << file << "Configuration"
                                                       << "late"
                                                       << "dflt "
                                                       << "dflt";
    QTest::newRow("missing section") << file << "TimeTable"
                                     << "late"
                                     << "d"
                                     << "d";
    QTest::newRow("missing file") << QByteArray("<missing>") << "Configuration"
                                  << "prefix"
                                  << "d"
                                  << "d";
}

void TestIni::readFollowsTheProfileRules()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, defaultValue);
    QFETCH(QString, expected);

    const QString file = path(QStringLiteral("read.ini"));
    if (content != "<missing>")
        put(file, content);
    QCOMPARE(privateprofile::readString(section, key, defaultValue, file, 2048), expected);
}

// The value has 2047 + 3 = 2050 characters. All of them are stored, but a read returns only the
// first 2047, so the closing "bcd" is lost on the way back.
void TestIni::readsAreCutToTheBuffer()
{
    const QString file = path(QStringLiteral("long.ini"));
    const QString value = QString(2047, QLatin1Char('a')) + QStringLiteral("bcd");
    QVERIFY(writeIniString({file}, QStringLiteral("Configuration"), QStringLiteral("long"), value));
    // The frame takes 24 bytes, so the file must hold 24 + 2050 = 2074. This shows that the cut
    // happens in the read and not in the write.
    QCOMPARE(get(file).size(), qsizetype(QByteArray("[Configuration]\r\nlong=\r\n").size() + value.size()));

    const QString read =
        readIniString(file, QStringLiteral("Configuration"), QStringLiteral("long"), QString());
    QCOMPARE(read.size(), 2047);
    QCOMPARE(read, value.left(2047));
    // A default longer than the buffer is cut the same way.
    QCOMPARE(readIniString(file, QStringLiteral("Configuration"), QStringLiteral("none"), value).size(),
             2047);
}

// Doubles are stored with six decimals and integers as plain digits. On reading, the default
// stands in only for a missing key; text that is present but not a number gives 0.
void TestIni::numbersTravelAsText()
{
    const QString file = path(QStringLiteral("numbers.ini"));
    const QStringList files{file};
    const QString s = QStringLiteral("TrgCal");
    QVERIFY(writeIniDouble(files, s, QStringLiteral("two"), 2.0));
    QVERIFY(writeIniDouble(files, s, QStringLiteral("relative"), -10000));
    QVERIFY(writeIniInt(files, s, QStringLiteral("int"), -42));
    QVERIFY(writeIniString(files, s, QStringLiteral("real"), QStringLiteral("12.5")));
    QVERIFY(writeIniString(files, s, QStringLiteral("word"), QStringLiteral("abc")));
    QVERIFY(writeIniString(files, s, QStringLiteral("huge"), QStringLiteral("99999999999")));
    QCOMPARE(get(file), QByteArray("[TrgCal]\r\ntwo=2.000000\r\nrelative=-10000.000000\r\nint=-42\r\n"
                                   "real=12.5\r\nword=abc\r\nhuge=99999999999\r\n"));

    QCOMPARE(readIniInt(file, s, QStringLiteral("int"), 3), -42);
    // "12.5" is not shortened to 12: text that is not wholly an integer counts as 0, and so does
    // 99999999999 below, which does not fit into 32 bits. The default 3 would betray a key taken
    // for missing.
    QCOMPARE(readIniInt(file, s, QStringLiteral("real"), 3), 0);
    QCOMPARE(readIniInt(file, s, QStringLiteral("huge"), 3), 0);
    QCOMPARE(readIniInt(file, s, QStringLiteral("missing"), 3), 3);
    QCOMPARE(readIniDouble(file, s, QStringLiteral("real"), 1.0), 12.5);
    QCOMPARE(readIniDouble(file, s, QStringLiteral("relative"), 1.0), -10000.0);
    QCOMPARE(readIniDouble(file, s, QStringLiteral("word"), 1.0), 0.0);
    QCOMPARE(readIniDouble(file, s, QStringLiteral("missing"), 1.5), 1.5);
}

// Values read through readIniString carry forward slashes and values stored by writeIniString
// carry backslashes, so callers see one form and the file the other.
void TestIni::slashesTurnBothWays()
{
    const QString file = path(QStringLiteral("slashes.ini"));
    put(file, "[Configuration]\r\nbasedir=C:\\Vigil\\data\\\r\n");
    QCOMPARE(readIniString(file, QStringLiteral("Configuration"), QStringLiteral("basedir"), QString()),
             QStringLiteral("C:/Vigil/data/"));
    // The default goes through the same turning as a stored value, so callers need not prepare it.
    QCOMPARE(readIniString(file, QStringLiteral("Configuration"), QStringLiteral("missing"),
                           QStringLiteral("D:\\Vigil_Backup\\")),
             QStringLiteral("D:/Vigil_Backup/"));

    QVERIFY(writeIniString({file}, QStringLiteral("Configuration"), QStringLiteral("basedir"),
                           QStringLiteral("C:/Vigil/new/")));
    QCOMPARE(get(file), QByteArray("[Configuration]\r\nbasedir=C:\\Vigil\\new\\\r\n"));
    // Numbers are not paths: a "/" in them is not touched on the way in.
    QVERIFY(writeIniString({file}, QStringLiteral("Configuration"), QStringLiteral("ratio"),
                           QStringLiteral("1/2")));
    // The key exists, so the answer is 0 for text that is no integer, neither the default 5 nor
    // the leading 1.
    QCOMPARE(readIniInt(file, QStringLiteral("Configuration"), QStringLiteral("ratio"), 5), 0);
}

// A write to a list returns true as soon as one file took the value. It is false when every file
// failed and also when the list is empty. Absent folders are not created on the way.
void TestIni::writesGoToEveryFileOfTheList()
{
    const QString missingFolder = path(QStringLiteral("absent/recorderconfig0.ini"));
    const QString present = path(QStringLiteral("recorderconfig1.ini"));
    QVERIFY(writeIniString({missingFolder, present}, QStringLiteral("Configuration"), QStringLiteral("k"),
                           QStringLiteral("v")));
    QVERIFY(!QFile::exists(missingFolder));
    QVERIFY(!QDir(path(QStringLiteral("absent"))).exists());
    QCOMPARE(get(present), QByteArray("[Configuration]\r\nk=v\r\n"));

    QVERIFY(!writeIniString({}, QStringLiteral("Configuration"), QStringLiteral("k"), QStringLiteral("v")));
    QVERIFY(!writeIniInt({missingFolder}, QStringLiteral("Configuration"), QStringLiteral("k"), 1));
}

void TestIni::failedWritesAreCounted()
{
    const QString missingFolder = path(QStringLiteral("absent/recorderconfig0.ini"));
    const QString present = path(QStringLiteral("recorderconfig1.ini"));
    // Taken as a baseline, because tests that ran earlier may already have raised the count.
    quint64 count = privateprofile::failedWriteCount();
    // One of two files failing still counts, although the write reports success.
    QVERIFY(writeIniString({missingFolder, present}, QStringLiteral("Configuration"), QStringLiteral("k"),
                           QStringLiteral("v")));
    QCOMPARE(privateprofile::failedWriteCount(), count + 1);
    QVERIFY(writeIniString({present}, QStringLiteral("Configuration"), QStringLiteral("k"), QStringLiteral("w")));
    // A successful write leaves the count alone; it does not reset it.
    QCOMPARE(privateprofile::failedWriteCount(), count + 1);

    // A batched write that cannot be committed counts when its batch ends.
    QVERIFY(QDir().mkpath(path(QStringLiteral("vanishing"))));
    const QString vanishing = path(QStringLiteral("vanishing/recorderconfig2.ini"));
    count = privateprofile::failedWriteCount();
    {
        // While the batch lives, a write is only collected and reports true. The file is written
        // when the batch goes out of scope, so a failure can no longer reach the caller of
        // writeIniInt and shows only in the count.
        const IniWriteBatch batch;
        QVERIFY(writeIniInt({vanishing}, QStringLiteral("Configuration"), QStringLiteral("k"), 1));
        // Removing the folder between the accepted write and the end of the batch is what makes
        // the commit fail.
        QVERIFY(QDir(path(QStringLiteral("vanishing"))).removeRecursively());
        QCOMPARE(privateprofile::failedWriteCount(), count);
        // Has to stand before the closing brace, because the warning is logged while the batch is
        // being destroyed.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot write")));
    }
    QCOMPARE(privateprofile::failedWriteCount(), count + 1);
}

// Writes one key into three files as a unit and makes the second replacement fail. The first file
// must then return to its old content and the third must keep its own.
void TestIni::severalFilesAllOrNothing()
{
    const QStringList files = {path(QStringLiteral("a.ini")), path(QStringLiteral("b.ini")),
                               path(QStringLiteral("c.ini"))};
    for (const QString &file : files)
        put(file, "[Configuration]\r\nk=old\r\n");
    QVector<privateprofile::FileKeys> keys;
    for (const QString &file : files)
        keys.append(privateprofile::FileKeys{file, {{QStringLiteral("Configuration"), QStringLiteral("k"),
                                                     QStringLiteral("new")}}});

    // The second replacement fails after the first went through (its file became a folder).
    int replaced = 0;
    // After the first replacement b.ini becomes a folder. It holds a subfolder because a file
    // cannot be renamed over a directory, so the second replacement has to fail.
    privateprofile::setRewriteObserver([&](const QString &) {
        if (++replaced == 1) {
            QFile::remove(files.at(1));
            QDir().mkpath(files.at(1) + QStringLiteral("/held"));
        }
    });
    // The observer refers to local variables of this test. Clearing it on every way out, a failed
    // check included, keeps later writes from calling it after those variables are gone.
    const auto observerOff = qScopeGuard([] { privateprofile::setRewriteObserver({}); });
    const quint64 failedBefore = privateprofile::failedWriteCount();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot write")));
    const privateprofile::WriteOutcome outcome = privateprofile::writeFiles(keys);
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.file, files.at(1));
    // The group counts as one failed write, not as one for each of its three files.
    QCOMPARE(privateprofile::failedWriteCount(), failedBefore + 1);
    // The file replaced before it is put back; the one after it was never touched; no staged
    // copy is left behind.
    QCOMPARE(get(files.at(0)), QByteArray("[Configuration]\r\nk=old\r\n"));
    QCOMPARE(get(files.at(2)), QByteArray("[Configuration]\r\nk=old\r\n"));
    // Two files remain, a.ini and c.ini, as b.ini is a folder by now. Hidden entries are included
    // so that a staged copy with a leading dot would be counted.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // With nothing in the way all three take the key.
    QVERIFY(QDir(files.at(1)).removeRecursively());
    // The observer is still set. Starting from 1, its next increment gives 2, so the branch that
    // spoils b.ini is not taken again.
    replaced = 1;
    QVERIFY(privateprofile::writeFiles(keys).ok());
    for (const QString &file : files)
        QCOMPARE(readIniString(file, QStringLiteral("Configuration"), QStringLiteral("k"), QString()),
                 QStringLiteral("new"));
}

// A value with a line break is refused as a whole. Written as it is, its second half would become
// a line of its own and add a basedir key to the section.
void TestIni::lineBreaksCannotAddLines()
{
    const QString file = path(QStringLiteral("inject.ini"));
    put(file, "[Configuration]\r\nname=a\r\n");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("line break")));
    QVERIFY(!writeIniString({file}, QStringLiteral("Configuration"), QStringLiteral("name"),
                            QStringLiteral("x\r\nbasedir=C:/Windows")));
    QCOMPARE(get(file), QByteArray("[Configuration]\r\nname=a\r\n"));
}

// Three of the kinds are words from which the test builds its file. The device row holds the path
// itself, which the test uses unchanged.
void TestIni::refusesWhatIsNoIniFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("endless device") << QStringLiteral("/dev/zero");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("above the size limit") << QStringLiteral("huge");
}

void TestIni::refusesWhatIsNoIniFile()
{
    // None of these may block, exhaust memory or be replaced by a write: each reads as a missing
    // file, and a write is refused.
    QFETCH(QString, kind);
    QString file = path(QStringLiteral("recorderconfig0.ini"));
    QByteArray before;
    if (kind == QLatin1String("fifo")) {
        // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does
        // here. The file type must therefore be known before the open, or this row would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(file));
    } else if (kind == QLatin1String("huge")) {
        before = "[Configuration]\r\nbasedir=C:\\Vigil\\\r\n";
        // Pads the file to exactly maxFileBytes + 1. The padding is one long comment line, so the
        // basedir key in front of it stays readable once the size is allowed.
        before += QByteArray(int(privateprofile::maxFileBytes) + 1 - before.size(), ';');
        put(file, before);
    } else {
        file = kind;
    }
    // Covers one message only. The read and the write below each log a refusal, so the write needs
    // its own announcement.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refused INI file")));
    QCOMPARE(readIniString(file, QStringLiteral("Configuration"), QStringLiteral("basedir"), QStringLiteral("x")),
             QStringLiteral("x"));
    if (kind == QLatin1String("/dev/zero"))
        return; // not ours to write
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refused INI file")));
    QVERIFY(!writeIniString({file}, QStringLiteral("Configuration"), QStringLiteral("basedir"), QStringLiteral("D:/")));
    const QFileInfo info(file);
    // A write that replaced the FIFO or the folder would have left a regular file at the path.
    QCOMPARE(info.isFile(), kind == QLatin1String("huge"));
    if (kind == QLatin1String("huge")) {
        QCOMPARE(get(file), before);
        // One byte less is a file like any other.
        before.chop(1);
        // The size is now exactly maxFileBytes, which shows that the limit itself is still
        // accepted.
        put(file, before);
        QCOMPARE(readIniString(file, QStringLiteral("Configuration"), QStringLiteral("basedir"), QString()),
                 QStringLiteral("C:/Vigil/"));
    }
}

// The drive letter becomes a folder under the station root: C:/Vigil/conf.ini is found at
// C/Vigil/conf.ini below it. The environment variable must be set before the test program runs.
void TestIni::driveLettersMapIntoTheStationRoot()
{
    const QString root = qEnvironmentVariable("VESPERA_STATION_ROOT");
    QVERIFY(!root.isEmpty());
    QVERIFY(QDir(root).mkpath(QStringLiteral("C/Vigil")));
    QVERIFY(writeIniInt({QStringLiteral("C:/Vigil/conf.ini")}, QStringLiteral("S"), QStringLiteral("k"), 4));
    // This file lies outside m_dir, so init does not clear it. A repeated run still matches,
    // because it writes the same key with the same value.
    QCOMPARE(get(root + QStringLiteral("/C/Vigil/conf.ini")), QByteArray("[S]\r\nk=4\r\n"));
    // A small drive letter leads to the same folder as a capital one, which matters on a file
    // system that tells them apart.
    QCOMPARE(readIniInt(QStringLiteral("c:/Vigil/conf.ini"), QStringLiteral("S"), QStringLiteral("K"), 0), 4);
}

// A helper process stages new content and reports "written" before the old file is replaced.
// Killing it at that point must leave the old file byte for byte as it was.
void TestIni::crashBeforeRenameLeavesTheOldFile()
{
    const QString file = path(QStringLiteral("recorderconfig0.ini"));
    QByteArray old("[Configuration]\r\nbasedir=C:\\Vigil\\\r\n");
    for (int i = 0; i < 900; ++i)
        old += "line" + QByteArray::number(i) + "=" + QByteArray(40, 'x') + "\r\n";
    put(file, old);

    QProcess writer;
    writer.start(QStringLiteral(VESPERA_TEST_BIN_DIR "/ini_crash_writer"),
                 {file, QStringLiteral("D:\\new\\")});
    QVERIFY(writer.waitForStarted());
    QByteArray said;
    // The word may arrive in pieces, so output is gathered until it is complete. The loop also
    // ends when nothing comes for ten seconds or the process stops.
    while (!said.contains("written") && writer.waitForReadyRead(10000))
        said += writer.readAllStandardOutput();
    QVERIFY2(said.contains("written"), writer.readAllStandardError().constData());

    // The new content is complete on disk, in a file the writer holds open, waiting to
    // replace the old one.
    bool pending = false;
    // Linux lists the open files of a process here. Reading through these entries reaches the
    // staged content whatever its name, even if it has none in the folder.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(writer.processId());
    const QStringList names = QDir(fds).entryList(QDir::Files | QDir::System);
    for (const QString &name : names) {
        struct stat info;
        const QByteArray fd = QFile::encodeName(fds + QLatin1Char('/') + name);
        // stat follows the entry to what it stands for, so the check sees the real type. An entry
        // that vanished in the meantime is passed over as well.
        if (::stat(fd.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue; // pipes would block the read
        if (get(QFile::decodeName(fd)).contains("basedir=D:\\new\\"))
            pending = true;
    }
    QVERIFY(pending);

    // On Unix kill sends SIGKILL, which the writer cannot catch, so none of its cleanup code runs.
    writer.kill();
    QVERIFY(writer.waitForFinished());
    QCOMPARE(get(file), old);

    // The next write works and replaces the value.
    QVERIFY(writeIniString({file}, QStringLiteral("Configuration"), QStringLiteral("basedir"),
                           QStringLiteral("E:/x/")));
    QCOMPARE(readIniString(file, QStringLiteral("Configuration"), QStringLiteral("basedir"), QString()),
             QStringLiteral("E:/x/"));
    // Apart from the basedir value nothing may differ, including the 900 filler lines.
    QCOMPARE(get(file), QByteArray(old).replace("basedir=C:\\Vigil\\", "basedir=E:\\x\\"));
}

void TestIni::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("writer");
    QTest::newRow("key into an existing file") << QStringLiteral("key");
    QTest::newRow("keys of a batch") << QStringLiteral("batch");
    QTest::newRow("several files at once") << QStringLiteral("files");
    QTest::newRow("new log") << QStringLiteral("new log");
    QTest::newRow("line appended to a log") << QStringLiteral("append");
}

// Runs one kind of write on a small file system with no free byte left. The write must report
// failure, keep the old content and leave no partial file behind.
void TestIni::fullDiskKeepsTheOldFile()
{
    QFETCH(QString, writer);
    const QString disk = path(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    MountedFolder mounted = MountedFolder::tmpfs(disk, 64);
    if (!mounted.active())
        QSKIP("A small file system cannot be mounted here (needs root and the right to mount)");
    const QString ini = disk + QStringLiteral("/recorderconfig0.ini");
    const QString log = disk + QStringLiteral("/ailog.txt");
    const QByteArray old = "[Configuration]\r\nk=old\r\n";
    put(ini, old);
    put(log, "header\nfirst\n");
    // This row needs the log to be absent, so that the append has to create it.
    if (writer == QLatin1String("new log"))
        QVERIFY(QFile::remove(log));
    {
        // Fills every free byte of the disk.
        QFile filler(disk + QStringLiteral("/filler"));
        // Unbuffered, so that each write meets the disk at once and its result tells whether the
        // bytes fitted. With a buffer the loops could count bytes that were never stored.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        // A whole block no longer fits, but a smaller rest may. Single bytes use it up.
        while (filler.write("f", 1) == 1) {
        }
    }
    const quint64 failedBefore = privateprofile::failedWriteCount();
    const QString value = QString(200, QLatin1Char('v'));
    bool written = true;
    if (writer == QLatin1String("key")) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot write")));
        written = writeIniString({ini}, QStringLiteral("Configuration"), QStringLiteral("k"), value);
    } else if (writer == QLatin1String("batch")) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot write")));
        const IniWriteBatch batch;
        // True only means that the batch took the value. The commit fails at the end of this
        // branch, which is why written is set by hand and the failure is checked through the
        // count.
        QVERIFY(writeIniString({ini}, QStringLiteral("Configuration"), QStringLiteral("k"), value));
        written = false;
    } else if (writer == QLatin1String("files")) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot write")));
        const privateprofile::WriteOutcome outcome = privateprofile::writeFiles(
            {privateprofile::FileKeys{ini, {{QStringLiteral("Configuration"), QStringLiteral("k"), value}}}});
        QCOMPARE(outcome.file, ini);
        QVERIFY(!outcome.reason.isEmpty());
        written = outcome.ok();
    } else if (writer == QLatin1String("new log")) {
        // Neither the header nor the row can be stored, and the file begun for them must be gone
        // afterwards.
        written = appendTextFile(log, QStringLiteral("first row\n"), QString(300, QLatin1Char('h')));
    } else {
        // A short line would still fit into the page the log already occupies and succeed on a
        // full disk. Three pages of text cannot. The header is not used, as the log exists.
        written = appendTextFile(log, QString(3 * 4096, QLatin1Char('r')), QStringLiteral("header\n")); // beyond the page the file has
    }
    QVERIFY(!written);
    if (writer != QLatin1String("new log") && writer != QLatin1String("append"))
        QCOMPARE(privateprofile::failedWriteCount(), failedBefore + 1);
    // The old content is whole, nothing is left beside it.
    QCOMPARE(get(ini), old);
    // A part of the long line that was stored before the disk refused more would show up here.
    QCOMPARE(get(log), writer == QLatin1String("new log") ? QByteArray("<missing>") : QByteArray("header\nfirst\n"));
    // The INI file, the filler and, except in the new log row, the log. One entry more would be a
    // leftover staged copy.
    QCOMPARE(QDir(disk).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
             writer == QLatin1String("new log") ? 2 : 3);
}

void TestIni::rewriteKeepsPermissionsAndLinks()
{
    // A file only its owner may read stays so; a linked file is replaced behind its link.
    const QString secret = path(QStringLiteral("secret.ini"));
    put(secret, "[S]\r\nk=1\r\n");
    QVERIFY(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
    const QString target = path(QStringLiteral("target.ini"));
    const QString link = path(QStringLiteral("link.ini"));
    put(target, "[S]\r\nk=1\r\n");
    QVERIFY(QFile::link(target, link));

    QVERIFY(writeIniInt({secret, link}, QStringLiteral("S"), QStringLiteral("k"), 2));
    QCOMPARE(get(secret), QByteArray("[S]\r\nk=2\r\n"));
    // Masks group read, others read and owner write, and expects owner write alone. A replacement
    // file created with default permissions would typically let others read it.
    QCOMPARE(QFileInfo(secret).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOwner),
             QFile::Permissions(QFile::WriteOwner));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(get(target), QByteArray("[S]\r\nk=2\r\n"));
    // No staged copy is left beside them.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
}

// The first call creates both folders and the file and puts the header in front. The second finds
// the file and adds its line only, so the header appears once.
void TestIni::appendCreatesFoldersAndHeader()
{
    const QString file = path(QStringLiteral("logs/deep/remotelog.txt"));
    const QString header = QString(64, QLatin1Char('%')) + QStringLiteral("\nRemote log\n");
    appendTextFile(file, QStringLiteral("2026-01-01 10:00:00\tReboot by MQTT\n"), header);
    appendTextFile(file, QStringLiteral("second\n"), header);
    QCOMPARE(QString::fromUtf8(get(file)),
             header + QStringLiteral("2026-01-01 10:00:00\tReboot by MQTT\nsecond\n"));
}

// Whether the file exists decides about the header, not its size: an empty file gets the line and
// no header. Text is stored as UTF-8.
void TestIni::appendToExistingFileSkipsHeader()
{
    const QString file = path(QStringLiteral("empty.txt"));
    put(file, QByteArray());
    QTest::ignoreMessage(QtDebugMsg, "File written");
    appendTextFile(file, QStringLiteral("Grüße\n"), QStringLiteral("header\n"));
    QCOMPARE(get(file), QStringLiteral("Grüße\n").toUtf8());

    QTest::ignoreMessage(QtDebugMsg, "File to write could not be opened");
    QVERIFY(!appendTextFile(m_dir->path(), QStringLiteral("x"), QStringLiteral("h"))); // a folder, not a file

    // A device that takes no bytes: the failure is returned, not only logged.
    if (QFile::exists(QStringLiteral("/dev/full"))) {
        // On Linux this device can be opened, but every write to it fails for lack of space. The
        // failure therefore comes from the write or flush and not from the open, unlike the folder
        // case above.
        QTest::ignoreMessage(QtDebugMsg, "File to write could not be written");
        QVERIFY(!appendTextFile(QStringLiteral("/dev/full"), QStringLiteral("line\n"), QStringLiteral("h")));
    }
}

// Builds a main function with a QCoreApplication, so no display is needed. The moc include after
// it is required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestIni)
#include "test_ini.moc"
