#include "app/settings/settingsstore.h"

#include "app/settings/settingsfile.h"

#include <QLoggingCategory>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <utility>

Q_LOGGING_CATEGORY(lcSettings, "vespera.settings")

const QString SettingsStore::organisation = QStringLiteral("Noctivox");
const QString SettingsStore::application = QStringLiteral("Vespera");

namespace settingkeys {

QVector<SettingInfo> allSettings()
{
    return {
#define VESPERA_SETTING_INFO(id, type, key, def, storage) {QStringLiteral(key), QVariant::fromValue<type>(def), #type},
        VESPERA_SETTINGS(VESPERA_SETTING_INFO)
#undef VESPERA_SETTING_INFO
    };
}

} // namespace settingkeys

namespace {

std::atomic<quint64> failedSyncs{0};

// Set on a handle whose write was taken back: its later syncs say that not all was saved.
const char *const takenBackProperty = "vesperaTakenBack";

std::unique_ptr<QSettings> openStore()
{
    // The file in Qt's INI layout, written by our own checked writer; never written in place.
    auto settings = std::make_unique<QSettings>(settingsfile::format(), QSettings::UserScope,
                                                SettingsStore::organisation, SettingsStore::application);
    settings->setAtomicSyncRequired(true);
    return settings;
}

} // namespace

const QString SettingsStore::notWrittenText = QStringLiteral("Settings cannot be written");

SettingsStore::SettingsStore()
    : m_settings(openStore())
{
}

SettingsSaveFailures &SettingsSaveFailures::instance()
{
    // Never deleted: saves may fail while static objects are destroyed at the end.
    static auto *failures = new SettingsSaveFailures;
    return *failures;
}

quint64 SettingsStore::failedSyncCount()
{
    return failedSyncs.load();
}

SettingsStore::~SettingsStore() = default;

bool SettingsStore::parseFlag(const QVariant &value)
{
    const QString text = value.toString().trimmed();
    return !(text.isEmpty() || text == QLatin1String("0") || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

QString SettingsStore::value(const Setting<QString> &setting) const
{
    return m_settings->value(setting.name, setting.defaultValue).toString();
}

bool SettingsStore::value(const Setting<bool> &setting) const
{
    if (!m_settings->contains(setting.name))
        return setting.defaultValue;
    return parseFlag(m_settings->value(setting.name));
}

int SettingsStore::value(const Setting<int> &setting) const
{
    // A text that is no number reads as 0, as the store's own conversion does.
    return m_settings->value(setting.name, setting.defaultValue).toInt();
}

double SettingsStore::value(const Setting<double> &setting) const
{
    return m_settings->value(setting.name, setting.defaultValue).toDouble();
}

QStringList SettingsStore::value(const Setting<QStringList> &setting) const
{
    return m_settings->value(setting.name, setting.defaultValue).toStringList();
}

void SettingsStore::setValue(const Setting<QString> &setting, const QString &value)
{
    write(setting.name, value);
}

void SettingsStore::setValue(const Setting<bool> &setting, bool value)
{
    switch (setting.flagStorage) {
    case FlagStorage::Text:
        write(setting.name, value ? QStringLiteral("1") : QStringLiteral("0"));
        break;
    case FlagStorage::Integer:
        write(setting.name, value ? 1 : 0);
        break;
    case FlagStorage::Bool:
        write(setting.name, value);
        break;
    }
}

void SettingsStore::setValue(const Setting<int> &setting, int value)
{
    write(setting.name, value);
}

void SettingsStore::setValue(const Setting<double> &setting, double value)
{
    write(setting.name, value);
}

void SettingsStore::setValue(const Setting<QStringList> &setting, const QStringList &value)
{
    write(setting.name, value);
}

QTime SettingsStore::time(const Setting<int> &hour, const Setting<int> &minute) const
{
    return QTime(value(hour), value(minute), 0);
}

void SettingsStore::setTime(const Setting<int> &hour, const Setting<int> &minute, const QTime &time)
{
    setValue(hour, time.hour());
    setValue(minute, time.minute());
}

bool SettingsStore::contains(const QString &key) const
{
    return m_settings->contains(key);
}

QStringList SettingsStore::allKeys() const
{
    return m_settings->allKeys();
}

void SettingsStore::remove(const QString &key)
{
    const bool had = m_settings->contains(key);
    const QVariant previous = m_settings->value(key);
    m_settings->remove(key);
    if (sync() || !had)
        return;
    m_settings->setValue(key, previous);
    m_settings->setProperty(takenBackProperty, true);
}

bool SettingsStore::sync()
{
    m_settings->sync();
    // A write of this handle was not saved (and was told when it failed).
    if (m_settings->property(takenBackProperty).toBool())
        return false;
    if (m_settings->status() == QSettings::NoError)
        return true;
    // A handle keeps the first error it met: a fresh one tells whether the store takes what is
    // still pending now (opening it writes that).
    if (openStore()->status() == QSettings::NoError)
        return true;
    ++failedSyncs;
    qCWarning(lcSettings) << "Cannot write the settings store" << m_settings->fileName();
    emit SettingsSaveFailures::instance().saveFailed();
    return false;
}

void SettingsStore::write(const QString &key, const QVariant &value)
{
    const Before before{key, m_settings->contains(key), m_settings->value(key)};
    m_settings->setValue(key, value);
    if (m_inChange) {
        // A refused change goes back to what the store held before its first write of the key.
        const bool known = std::any_of(m_changeBefore.cbegin(), m_changeBefore.cend(),
                                       [&key](const Before &b) { return b.key == key; });
        if (!known)
            m_changeBefore << before;
        return;
    }
    if (!sync())
        takeBack(before);
}

void SettingsStore::takeBack(const Before &before)
{
    // A change that was answered as not saved must not reach the file with the next save that
    // works, nor be read back in this run.
    if (before.had)
        m_settings->setValue(before.key, before.value);
    else
        m_settings->remove(before.key);
    m_settings->setProperty(takenBackProperty, true);
}

void SettingsStore::beginChange()
{
    m_inChange = true;
}

bool SettingsStore::commitChange()
{
    m_inChange = false;
    const QVector<Before> written = std::exchange(m_changeBefore, {});
    if (sync())
        return true;
    for (auto it = written.crbegin(); it != written.crend(); ++it)
        takeBack(*it);
    return false;
}
