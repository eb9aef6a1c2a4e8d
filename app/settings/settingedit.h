#pragma once

#include "app/settings/settingsstore.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QObject>
#include <QSignalBlocker>
#include <QTime>

#include <initializer_list>
#include <vector>

// The one road of an edit of a setting: the value is stored first, and only what the store then
// holds is in force. When the save is refused the store takes the value back, and show() sets the
// widgets back to the stored value with their signals blocked, before anything acts on them.
// Returns whether the value held.
namespace settingedit {

// A check box set back while a click on it is under way keeps the clicked state as the one it
// last announced, so the user's next click, which shows that state again, would be announced to
// nobody. Setting its check state anew makes the shown state the announced one.
inline void settleAnnouncedState(QObject *widget)
{
    if (auto *box = qobject_cast<QCheckBox *>(widget))
        box->setCheckState(box->checkState());
}

// Shows the stored value with the widgets' signals blocked, so that nothing acts on the set-back,
// and leaves them to announce the user's next change.
template <typename Show, typename T>
void setBack(std::initializer_list<QObject *> widgets, Show show, const T &stored)
{
    std::vector<QSignalBlocker> blockers;
    blockers.reserve(widgets.size());
    for (QObject *w : widgets)
        blockers.emplace_back(w);
    show(stored);
    for (QObject *w : widgets)
        settleAnnouncedState(w);
}

template <typename T, typename Show>
bool store(const Setting<T> &setting, const T &value, std::initializer_list<QObject *> widgets, Show show)
{
    SettingsStore store;
    store.setValue(setting, value);
    if (store.sync())
        return true;
    setBack(widgets, show, store.value(setting));
    return false;
}

// A text field's edit: a refused text is set back in the field.
inline bool storeText(const Setting<QString> &setting, QLineEdit *field, const QString &text)
{
    return store(setting, text, {field}, [field](const QString &stored) { field->setText(stored); });
}

template <typename Show>
bool storeTime(const Setting<int> &hour, const Setting<int> &minute, const QTime &time,
               std::initializer_list<QObject *> widgets, Show show)
{
    SettingsStore store;
    store.setTime(hour, minute, time);
    if (store.sync())
        return true;
    setBack(widgets, show, store.time(hour, minute));
    return false;
}

} // namespace settingedit
