/*
 * Carries an old flat INI file over into the settings store once and gathers the clear-text
 * passwords for the credential store. The file's bytes pass through forEachFlatKey, which splits
 * them into raw keys and values, and decodeValue, which turns a raw value into text; OldFile holds
 * the outcome. migrateOldFile converts that text to typed settings, while passwords travel apart
 * as PendingPassword entries. pendingPasswords then collects what still lies in clear, and
 * forgetClearText, called once the credential store holds a password, deletes the matching copies
 * from the settings store and the old file.
 */
#include "app/settings/settingsmigration.h"

#include "app/settings/credentialkeys.h"
#include "app/settings/settingsstore.h"
#include "platform/files/checkedsave.h"
#include "remote/outsidetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

#include <algorithm>

Q_LOGGING_CATEGORY(lcMigration, "vespera.settings.migration")

namespace settingsmigration {

namespace {

// Calls entry(key, raw value) for each flat key of an INI text: lines before any section or in
// [General], not comments; a line ending in a backslash continues on the next one.
template<typename Entry>
void forEachFlatKey(const QByteArray &text, Entry entry)
{
    bool inGeneral = true;
    QByteArray key;
    QByteArray value;
    bool continuing = false;
    const QByteArray bom("\xEF\xBB\xBF");
    // A byte-order mark is skipped, or its three bytes would become part of the first key and no
    // lookup would find it.
    int pos = text.startsWith(bom) ? bom.size() : 0;
    while (pos < text.size()) {
        int end = text.indexOf('\n', pos);
        // The end lies one past the newline, so pos moves on with every turn; a last line without
        // a newline ends at the end of the text.
        end = end < 0 ? text.size() : end + 1;
        QByteArray content = text.mid(pos, end - pos);
        pos = end;
        while (content.endsWith('\n') || content.endsWith('\r'))
            content.chop(1);
        // This test comes before those for sections and comments, because a continuation line is
        // value text even when it starts with "[" or ";".
        if (continuing) {
            continuing = content.trimmed().endsWith('\\');
            // The untrimmed line is appended, so leading spaces stay: "a=x\" followed by " y"
            // gives "x y". When the line continues again, its last backslash and any blanks after
            // it are cut off.
            value += continuing ? content.left(content.lastIndexOf('\\')) : content;
            if (!continuing)
                entry(key, value);
            continue;
        }
        const QByteArray trimmed = content.trimmed();
        if (trimmed.startsWith('[')) {
            // Any other section switches the keys off until a later [General] switches them on
            // again.
            inGeneral = trimmed == "[General]";
            continue;
        }
        if (!inGeneral || trimmed.startsWith(';') || trimmed.startsWith('#'))
            continue;
        const int eq = trimmed.indexOf('=');
        // Skips lines without "=" and lines with nothing in front of it.
        if (eq <= 0)
            continue;
        key = trimmed.left(eq).trimmed();
        // The split is at the first "=", so "a=b=c" gives the key "a" and the value "b=c".
        value = trimmed.mid(eq + 1);
        continuing = value.endsWith('\\');
        if (continuing)
            value.chop(1);
        else
            entry(key, value);
    }
    // The text may end while a value still waits for its next line; what was collected so far is
    // delivered rather than lost.
    if (continuing)
        entry(key, value);
}

// The type a value gets in the settings store. The table below needs only the first three; Number
// serves the per-channel levels in migrateOldFile.
enum class Conversion { Text, Flag, Integer, Number };

struct Row
{
    const char *oldKey;
    Conversion conversion;
    // Stored as it stands, without passing through convert, so it must already have the type that
    // the conversion yields.
    QVariant defaultValue;
    const char *newKey;
};

// Old key, how it is read, its default when missing (which differs from today's defaults in places),
// and the key it becomes. Passwords are not in here: they go to the credential store.
const QVector<Row> &rows()
{
    // Built on the first call rather than at program start, so the default taken from settingkeys
    // does not depend on the order in which static objects are initialised.
    static const QVector<Row> table = {
        {"VigilGeneration", Conversion::Text, QStringLiteral("3R"), "VigilGeneration"},
        {"view", Conversion::Text, QStringLiteral("pc"), "view"},
        {"WWANconnected", Conversion::Text, QStringLiteral("true"), "wwan/connected"},
        {"WLANon", Conversion::Flag, true, "wifiHotspot/on"},
        {"hotspotSSID", Conversion::Text, QStringLiteral("Vigil"), "wifiHotspot/ssid"},
        {"enableSMSRemote", Conversion::Flag, true, "smsRemote/on"},
        {"enableSMSRemoteFeedback", Conversion::Flag, true, "smsRemote/feedback"},
        {"secNumbers", Conversion::Text, QString(), "smsRemote/secNumbers"},
        {"creditUSSD", Conversion::Text, QString(), "sms/creditUssd"},
        {"SMSC", Conversion::Text, settingkeys::smsSmsc.defaultValue, "sms/smsc"},
        {"numberForStatusSMS", Conversion::Text, QString(), "statusSms/number"},
        {"enableStatusSMS", Conversion::Flag, false, "statusSms/on"},
        {"statusSMShour", Conversion::Integer, 0, "statusSms/hour"},
        {"statusSMSmin", Conversion::Integer, 0, "statusSms/min"},
        {"statusSMSFormat", Conversion::Flag, true, "statusSms/format"},
        {"addressForMail", Conversion::Text, QString(), "statusMail/address"},
        {"enableStatusMail", Conversion::Flag, false, "statusMail/on"},
        {"statusMailhour", Conversion::Integer, 1, "statusMail/hour"},
        {"statusMailmin", Conversion::Integer, 0, "statusMail/min"},
        {"rectimeslog", Conversion::Flag, false, "statusMail/rectimeslog"},
        {"screenshot", Conversion::Flag, false, "statusMail/screenshot"},
        {"fileslog", Conversion::Flag, false, "statusMail/fileslog"},
        {"referenceslog", Conversion::Flag, false, "statusMail/referenceslog"},
        {"conditionslog", Conversion::Flag, false, "statusMail/conditionslog"},
        {"remotelog", Conversion::Flag, false, "statusMail/remotelog"},
        {"smtpDefaultServer", Conversion::Flag, true, "mail/smtpDefaultServer"},
        {"smtpServer", Conversion::Text, QString(), "mail/smtpServer"},
        {"smtpUsername", Conversion::Text, QString(), "mail/smtpUsername"},
        {"smtpSender", Conversion::Text, QString(), "mail/smtpSender"},
        {"smtpAuthentication", Conversion::Integer, 0, "mail/smtpAuthentication"},
        {"smtpPort", Conversion::Integer, 25, "mail/smtpPort"},
        {"enableBackup", Conversion::Flag, false, "backup/on"},
        {"Backuphour", Conversion::Integer, 13, "backup/hour"},
        {"Backupmin", Conversion::Integer, 0, "backup/min"},
        {"roost", Conversion::Integer, 0, "roost/mode"},
        {"database", Conversion::Integer, 2, "roost/database"},
        {"centerNight", Conversion::Flag, false, "plot/centerNight"},
        {"conditionLogMode", Conversion::Integer, 0, "conditionLog/mode"},
        {"comPortName", Conversion::Text, QStringLiteral("COM3"), "conditionLog/comPortName"},
        {"monitoringIsRunning", Conversion::Flag, false, "monitoringIsRunning"},
        {"disableMonitoringChecks", Conversion::Flag, false, "disableMonitoringChecks"},
        {"startDelayRelativ", Conversion::Integer, 0, "monitoringTimes/startDelayRelativ"},
        {"stopDelayRelativ", Conversion::Integer, 0, "monitoringTimes/stopDelayRelativ"},
        {"hfrom00Absolute", Conversion::Integer, 0, "monitoringTimes/hfrom00Absolute"},
        {"mfrom00Absolute", Conversion::Integer, 0, "monitoringTimes/mfrom00Absolute"},
        {"hto00Absolute", Conversion::Integer, 0, "monitoringTimes/hto00Absolute"},
        {"mto00Absolute", Conversion::Integer, 0, "monitoringTimes/mto00Absolute"},
        {"enable00Absolute", Conversion::Flag, false, "monitoringTimes/enable00Absolute"},
        {"hfrom01Absolute", Conversion::Integer, 0, "monitoringTimes/hfrom01Absolute"},
        {"mfrom01Absolute", Conversion::Integer, 0, "monitoringTimes/mfrom01Absolute"},
        {"hto01Absolute", Conversion::Integer, 0, "monitoringTimes/hto01Absolute"},
        {"mto01Absolute", Conversion::Integer, 0, "monitoringTimes/mto01Absolute"},
        {"enable01Absolute", Conversion::Flag, false, "monitoringTimes/enable01Absolute"},
    };
    return table;
}

// A text that is no number becomes 0, not the row's default: "smtpPort=abc" yields 0 and not 25.
QVariant convert(const QVariant &raw, Conversion conversion)
{
    switch (conversion) {
    case Conversion::Text:
        return raw.toString();
    case Conversion::Flag:
        return SettingsStore::parseFlag(raw);
    case Conversion::Integer:
        return raw.toInt();
    case Conversion::Number:
        return raw.toDouble();
    }
    return raw;
}

// The default applies only when the key is missing. A key with an empty value counts as present,
// so "smtpPort=" gives 0, while no such line gives 25.
QVariant readOld(const OldFile &old, const char *key, Conversion conversion, const QVariant &defaultValue)
{
    const QString k = QString::fromLatin1(key);
    return old.contains(k) ? convert(old.text(k), conversion) : defaultValue;
}

// A run of bytes as written in the file, or characters that an escape spelt out.
struct Piece
{
    // Empty exactly when the piece comes from a numeric escape; decodeValue tells the two kinds
    // apart by this.
    QByteArray bytes;
    QString text;
};

// Gives -1 both for characters that are no digits and for digits too large for the base, such as
// '8' or 'a' in base 8, so the caller needs a single test to find the end of a number.
int digitValue(char d, int base)
{
    int value = -1;
    if (d >= '0' && d <= '9')
        value = d - '0';
    else if (d >= 'a' && d <= 'f')
        value = d - 'a' + 10;
    else if (d >= 'A' && d <= 'F')
        value = d - 'A' + 10;
    return value < base ? value : -1;
}

// Undoes what the INI writer does to a text (quotes, backslash escapes, a doubled leading "@")
// and nothing more: a comma stays a comma and a semicolon a semicolon.
QString decodeValue(QByteArray raw)
{
    raw = raw.trimmed();
    // "@@home" becomes "@home". In "@ByteArray(abc)" the prefix takes 11 characters and the
    // closing bracket one more, so 15 - 12 = 3 characters are kept from position 11: "abc".
    if (raw.startsWith("@@"))
        raw.remove(0, 1);
    else if (raw.startsWith("@ByteArray(") && raw.endsWith(')'))
        raw = raw.mid(11, raw.size() - 12);

    QVector<Piece> pieces;
    QByteArray literal;
    // Ends the current run of literal bytes before adding the character, which keeps the pieces in
    // the order of the text. The character is stored as text because it is already a Unicode code
    // point and must not influence the choice of encoding for the raw bytes.
    auto spelt = [&](uint codePoint) {
        if (!literal.isEmpty())
            pieces.append({literal, QString()});
        literal.clear();
        pieces.append({QByteArray(), QString::fromUcs4(&codePoint, 1)});
    };
    static const char simpleEscapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                            {'r', '\r'}, {'t', '\t'}, {'v', '\v'},  {'"', '"'},
                                            {'?', '?'},   {'\'', '\''}, {'\\', '\\'}};
    const int n = raw.size();
    for (int i = 0; i < n; ++i) {
        const char c = raw.at(i);
        // A quote written as \" does not get here: the escape branch below consumes both of its
        // characters, so that quote stays in the text.
        if (c == '"')
            continue; // quotes only keep spaces, commas and semicolons together
        // A backslash with nothing after it cannot start an escape and is kept as a character.
        if (c != '\\' || i + 1 == n) {
            literal.append(c);
            continue;
        }
        const char e = raw.at(i + 1);
        const auto simple = std::find_if(std::begin(simpleEscapes), std::end(simpleEscapes),
                                         [e](const char(&pair)[2]) { return pair[0] == e; });
        if (simple != std::end(simpleEscapes)) {
            literal.append((*simple)[1]);
            ++i;
            continue;
        }
        const bool hex = e == 'x' || e == 'X';
        const bool octal = e >= '0' && e <= '7';
        if (!hex && !octal) {
            // Only the backslash is consumed; the next turn handles the character after it.
            // "C:\Data" therefore keeps its backslash, since \D is no escape.
            literal.append(c); // not an escape: the backslash is part of the text
            continue;
        }
        const int base = hex ? 16 : 8;
        // Hex digits start after the "x", octal digits right after the backslash, where the digit
        // already seen is the first of the number.
        int j = hex ? i + 2 : i + 1;
        uint codePoint = 0;
        int digits = 0;
        // At most eight digits are taken, which keeps the value within 32 bits even in base 16.
        // For "\x41" the steps give 4 and then 4 * 16 + 1 = 65, the letter "A".
        for (; j < n && digits < 8; ++j, ++digits) {
            const int value = digitValue(raw.at(j), base);
            if (value < 0)
                break;
            codePoint = codePoint * uint(base) + uint(value);
        }
        // An "x" without digits, or a number beyond the last Unicode code point, is no escape: the
        // backslash stays and the characters after it are read as plain text.
        if (digits == 0 || codePoint > 0x10FFFF) {
            literal.append(c);
            continue;
        }
        spelt(codePoint);
        // The loop's own increment then lands on j, the first character after the digits.
        i = j - 1;
    }
    if (!literal.isEmpty())
        pieces.append({literal, QString()});

    // One encoding for the value: UTF-8 when every byte written as such is valid UTF-8.
    bool utf8 = true;
    // The bytes C3 A4 are valid UTF-8 and read as one character, "ä"; a lone E4 is not, and makes
    // all raw bytes of the value Latin-1, where E4 is "ä" too.
    for (const Piece &p : pieces)
        utf8 = utf8 && outsidetext::isValidUtf8(p.bytes);
    QString text;
    for (const Piece &p : pieces) {
        if (p.bytes.isEmpty())
            text += p.text;
        else
            text += utf8 ? QString::fromUtf8(p.bytes) : QString::fromLatin1(p.bytes);
    }
    return text;
}

// A settings-store value as text; a value that the store keeps as a list is joined back.
QString storeText(const SettingsStore &store, const QString &key, const QString &fallback = QString())
{
    const QVariant value = store.settings().value(key, fallback);
    // QSettings returns an INI value with unquoted commas as a list, and toString on a list of
    // several items gives an empty string. Joining turns the items "a" and "b" back into "a,b".
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

struct PasswordRow
{
    const char *oldKey;
    QString entryKey;
    bool defaultIsInstallationPassword; // otherwise the default is empty
};

// The order in which clear-text passwords are moved.
const QVector<PasswordRow> &passwordRows()
{
    static const QVector<PasswordRow> table = {
        {"hotspotPassword", credentialkeys::hotspotPassword, true},
        {"roostPassword", credentialkeys::roostPassword, true},
        {"smtpPassword", credentialkeys::smtpPassword, false},
    };
    return table;
}

} // namespace

OldFile::OldFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened leaves the object empty with exists() false, just like a
    // missing file.
    if (!file.open(QIODevice::ReadOnly))
        return;
    *this = fromBytes(file.readAll());
}

OldFile OldFile::fromBytes(const QByteArray &bytes)
{
    OldFile file;
    // Set even for empty input: exists() tells that there was something to read, not that it held
    // keys.
    file.m_exists = true;
    forEachFlatKey(bytes, [&file](const QByteArray &key, const QByteArray &value) {
        // A key that occurs more than once keeps the value of its last line, since insert replaces
        // the earlier one.
        file.m_values.insert(QString::fromUtf8(key), decodeValue(value));
    });
    return file;
}

QString OldFile::text(const QString &key, const QString &defaultValue) const
{
    return m_values.value(key, defaultValue);
}

Result migrateOldFile(SettingsStore &store, const QString &appDataFolder, const QString &defaultPassword)
{
    Result result;
    const QString path = appDataFolder + QLatin1Char('/') + oldFileName;
    // The generation key also marks a finished migration. The table's first row writes it even
    // when the old file lacks it, so a later call stops here and does not overwrite settings
    // changed since.
    if (store.contains(settingkeys::vigilGeneration.name) || !QFileInfo::exists(path))
        return result;

    qCDebug(lcMigration) << "load old settings";
    const OldFile old(path);
    QSettings &target = store.settings();
    // Rows missing from the old file are written too, which fixes the old default in the store
    // where today's default may differ.
    for (const Row &row : rows())
        target.setValue(QString::fromLatin1(row.newKey), readOld(old, row.oldKey, row.conversion, row.defaultValue));

    for (int channel = 1; channel <= 4; ++channel) {
        // The old names count from a bare one: channel 1 reads "level", channel 2 "level1" and
        // channel 4 "level3".
        const QString s = channel == 1 ? QString() : QString::number(channel - 1);
        // Returns a temporary byte array whose characters readOld uses through a plain pointer.
        // That works because the temporary lives until the end of the calling statement; a pointer
        // kept in a variable would dangle.
        auto oldKey = [&s](const char *base) { return QByteArray(base) + s.toLatin1(); };
        const QVariant integratedRef = readOld(old, oldKey("IntegratedReferenceSpeaker"), Conversion::Integer, 1);
        const QVariant testsigLevel = readOld(old, oldKey("TestsignalLevel_DBFS"), Conversion::Number, -100.0);
        const QVariant level = readOld(old, oldKey("level"), Conversion::Number, 37.0);
        const QVariant ref = readOld(old, oldKey("ref"), Conversion::Number, -1.0);
        target.setValue(settingkeys::channelSetting(settingkeys::calibrationIntegratedRef, channel).name, integratedRef);
        target.setValue(settingkeys::channelSetting(settingkeys::calibrationTestsigLevel, channel).name, testsigLevel);
        target.setValue(settingkeys::channelSetting(settingkeys::calibrationTriggerLevelThreshold, channel).name, level);
        target.setValue(settingkeys::channelSetting(settingkeys::calibrationReferenceSignalLevel, channel).name, ref);
        // Cable length and type are not looked up in the old file; each channel gets the same
        // fixed values.
        target.setValue(settingkeys::channelSetting(settingkeys::calibrationCableLength, channel).name, 2);
        target.setValue(settingkeys::channelSetting(settingkeys::calibrationCableType, channel).name, 0);
    }
    store.sync();

    for (const PasswordRow &row : passwordRows()) {
        PendingPassword p;
        p.entryKey = row.entryKey;
        p.oldFileKey = QString::fromLatin1(row.oldKey);
        // A line with an empty password counts as present and is handed on as it is, without the
        // onlyWhenMissing restriction.
        if (old.contains(p.oldFileKey)) {
            p.value = old.text(p.oldFileKey);
        } else if (row.defaultIsInstallationPassword && defaultPassword.isEmpty()) {
            continue; // no installation default: leave the entry missing rather than empty
        } else {
            // A second migration (the settings store lost) finds the lines gone that the first
            // one moved: a default must not replace what the credential store holds.
            p.value = row.defaultIsInstallationPassword ? defaultPassword : QString();
            p.onlyWhenMissing = true;
        }
        result.passwords.append(p);
    }
    if (!QDir().mkpath(appDataFolder))
        qCWarning(lcMigration) << "Cannot create the application-data folder" << appDataFolder;
    result.migrated = true;
    return result;
}

QVector<PendingPassword> pendingPasswords(const SettingsStore &store, const QString &oldFilePath,
                                          const QVector<PendingPassword> &migrated, const QString &defaultPassword)
{
    QVector<PendingPassword> pending;
    const QStringList storeKeys = store.allKeys();
    const OldFile old(oldFilePath);

    for (const PasswordRow &row : passwordRows()) {
        PendingPassword p;
        p.entryKey = row.entryKey;
        p.oldFileKey = QString::fromLatin1(row.oldKey);
        // A settings-store copy leaves onlyWhenMissing false, so it may replace an existing
        // credential entry, unlike a copy found only in the old file.
        if (storeKeys.contains(row.entryKey)) {
            const QString fallback = row.defaultIsInstallationPassword ? defaultPassword : QString();
            p.value = storeText(store, row.entryKey, fallback);
        } else {
            auto it = std::find_if(migrated.cbegin(), migrated.cend(),
                                   [&row](const PendingPassword &m) { return m.entryKey == row.entryKey; });
            if (it != migrated.cend()) {
                // Copies the whole entry, so a default from the migration keeps its
                // onlyWhenMissing mark and still cannot replace a stored password.
                p = *it;
            } else if (old.contains(p.oldFileKey)) {
                p.value = old.text(p.oldFileKey);
                p.onlyWhenMissing = true;
            } else {
                // No clear-text copy exists, so there is nothing to hand over; unlike
                // migrateOldFile, no default is made up here.
                continue;
            }
        }
        pending.append(p);
    }
    return pending;
}

bool removeIniKeyInPlace(const QString &path, const QString &key)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = in.readAll();
    // Closed before the same path is written again, as an open handle can keep a file from being
    // replaced on Windows.
    in.close();

    // Flat keys live before any section or in [General]; a line "key = value" there is the key.
    // A value ending in a backslash continues on the next line, which goes with it.
    const QByteArray wanted = key.toUtf8();
    QByteArray out;
    out.reserve(text.size());
    bool inGeneral = true;
    bool removing = false;
    bool changed = false;
    // A byte-order mark stays where it is, in front of whatever the first line becomes.
    const QByteArray bom("\xEF\xBB\xBF");
    int pos = text.startsWith(bom) ? bom.size() : 0;
    out.append(text.left(pos));
    while (pos < text.size()) {
        int end = text.indexOf('\n', pos);
        end = end < 0 ? text.size() : end + 1;
        const QByteArray line = text.mid(pos, end - pos);
        pos = end;
        // The copy without line end serves only the tests below; out receives the original line,
        // so CRLF and LF both survive.
        QByteArray content = line;
        while (content.endsWith('\n') || content.endsWith('\r'))
            content.chop(1);
        const QByteArray trimmed = content.trimmed();
        // Lines belonging to the removed value are dropped before they are looked at as sections
        // or keys. Removing "smtpPassword" from the lines "a=1", "smtpPassword=x\", "y" and "b=2"
        // leaves "a=1" and "b=2".
        if (removing) {
            removing = trimmed.endsWith('\\');
            continue;
        }
        if (trimmed.startsWith('[')) {
            inGeneral = trimmed == "[General]";
        } else if (inGeneral && !trimmed.startsWith(';') && !trimmed.startsWith('#')) {
            const int eq = trimmed.indexOf('=');
            // The whole trimmed name has to match, so "smtpPassword2" stays when "smtpPassword"
            // goes. The loop runs on after a match, because a second line with the same key would
            // otherwise remain readable.
            if (eq > 0 && trimmed.left(eq).trimmed() == wanted) {
                removing = trimmed.endsWith('\\');
                changed = true;
                continue;
            }
        }
        out.append(line);
    }
    // Without a match the file is not written at all, so repeating the call costs no more than a
    // read.
    if (!changed)
        return true;

    CheckedSave save(path);
    // The steps stop at the first failure, so commit is reached only when the complete text was
    // written.
    if (!save.open() || !save.write(out) || !save.commit()) {
        qCWarning(lcMigration) << "Cannot rewrite" << path << save.errorString();
        return false;
    }
    return true;
}

bool forgetClearText(SettingsStore &store, const QString &oldFilePath, const PendingPassword &password)
{
    // Only a copy of the text the credential store now holds goes; a different one stays.
    if (store.contains(password.entryKey) && storeText(store, password.entryKey) == password.value)
        store.remove(password.entryKey);
    const OldFile old(oldFilePath);
    // Having nothing to remove counts as success. If the file holds "a" and the password handed
    // over was "b", the line stays and the result is still true.
    if (!old.contains(password.oldFileKey) || old.text(password.oldFileKey) != password.value)
        return true;
    // Only the password's line goes: comments, order and line ends of the user's file stay as they are.
    if (!removeIniKeyInPlace(oldFilePath, password.oldFileKey)) {
        qCWarning(lcMigration) << "Cannot remove a password key from" << oldFilePath;
        // The settings-store copy is already gone at this point, but the line is still in the old
        // file, where pendingPasswords can find it again.
        return false;
    }
    return true;
}

} // namespace settingsmigration
