#pragma once

#include "app/settings/settingkeys.h"

#include <QObject>
#include <QString>
#include <QTime>
#include <QVariant>
#include <QVector>

#include <memory>

class QSettings;

// Typed access to the program's settings store (organisation "Noctivox", application "Vespera").
// Open one for a batch of reads or writes and let it go: every read names its default through
// the key table, and every write is synced at once so that a crash loses nothing. A write (or
// remove) whose save fails is taken back: the store reads as before it, and no later save writes
// it, so a setter that shows what the store holds after its write shows what is in force.
class SettingsStore
{
public:
    static const QString organisation;
    static const QString application;

    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // An empty text, "0" and "false" (any case) are false; anything else is true.
    static bool parseFlag(const QVariant &value);

    QString value(const Setting<QString> &setting) const;
    bool value(const Setting<bool> &setting) const;
    int value(const Setting<int> &setting) const;
    double value(const Setting<double> &setting) const;
    QStringList value(const Setting<QStringList> &setting) const;

    void setValue(const Setting<QString> &setting, const QString &value);
    void setValue(const Setting<bool> &setting, bool value);
    void setValue(const Setting<int> &setting, int value);
    void setValue(const Setting<double> &setting, double value);
    void setValue(const Setting<QStringList> &setting, const QStringList &value);

    // A time of day is two integer keys; seconds are always 0.
    QTime time(const Setting<int> &hour, const Setting<int> &minute) const;
    void setTime(const Setting<int> &hour, const Setting<int> &minute, const QTime &time);

    // The writes made from beginChange() to commitChange() go to the file in one save: true when
    // it held; when it did not, every one of them is taken back.
    void beginChange();
    bool commitChange();

    bool contains(const QString &key) const;
    QStringList allKeys() const;
    void remove(const QString &key);
    // False when the store could not be written, or a write of this handle was taken back; the file
    // then stays as it was, and changes made through settings() stay pending for the next save.
    bool sync();

    // Saves that failed in this process so far: an action that changes settings through several
    // hands (form setters, slots) compares the count before and after to tell the failure.
    static quint64 failedSyncCount();
    // What the status bar and the replies of remote commands say when a save failed.
    static const QString notWrittenText;

    QSettings &settings() { return *m_settings; }
    const QSettings &settings() const { return *m_settings; }

private:
    struct Before
    {
        QString key;
        bool had;
        QVariant value;
    };

    void write(const QString &key, const QVariant &value);
    void takeBack(const Before &before);

    std::unique_ptr<QSettings> m_settings;
    bool m_inChange = false;
    QVector<Before> m_changeBefore;
};

// Every failed save of the store, from whichever thread made it: the window tells it, so that
// a setter that does not look at its save's outcome still has its failure seen.
class SettingsSaveFailures : public QObject
{
    Q_OBJECT

public:
    static SettingsSaveFailures &instance();

signals:
    void saveFailed();
};

// Whether a settings save failed since this watch was made: one remote command or user action
// asks it at its end, however many setters and slots stored on the way.
class SettingsSaveWatch
{
public:
    bool failed() const { return SettingsStore::failedSyncCount() != before; }

private:
    quint64 before = SettingsStore::failedSyncCount();
};
