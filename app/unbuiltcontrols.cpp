#include "app/unbuiltcontrols.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QMetaMethod>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <initializer_list>

namespace {

// isSignalConnected is protected; this only reads it.
struct SignalProbe : QObject
{
    using QObject::isSignalConnected;
};

bool anyConnected(const QObject *o, std::initializer_list<QMetaMethod> signalList)
{
    const auto *probe = static_cast<const SignalProbe *>(o);
    return std::any_of(signalList.begin(), signalList.end(),
                       [probe](const QMetaMethod &m) { return probe->isSignalConnected(m); });
}

const char *const missingProperty = "vesperaNotBuilt";
const char *const ownToolTipProperty = "vesperaOwnToolTip";

} // namespace

UnbuiltControls::UnbuiltControls(QObject *parent)
    : QObject(parent)
{
}

UnbuiltControls *UnbuiltControls::install(QWidget *root, const QVector<Entry> &entries)
{
    auto *guard = new UnbuiltControls(root);
    for (const Entry &e : entries) {
        auto *button = root->findChild<QAbstractButton *>(QLatin1String(e.objectName));
        if (!button || reachesReceiver(button))
            continue;
        button->setProperty(missingProperty, QString::fromUtf8(e.missing));
        button->setProperty(ownToolTipProperty, button->toolTip());
        button->installEventFilter(guard);
        guard->holdDisabled(button);
    }
    return guard;
}

bool UnbuiltControls::reachesReceiver(const QAbstractButton *b)
{
    if (anyConnected(b, {QMetaMethod::fromSignal(&QAbstractButton::clicked),
                         QMetaMethod::fromSignal(&QAbstractButton::toggled),
                         QMetaMethod::fromSignal(&QAbstractButton::pressed),
                         QMetaMethod::fromSignal(&QAbstractButton::released)}))
        return true;
    if (const auto *check = qobject_cast<const QCheckBox *>(b)) {
        if (anyConnected(check, {QMetaMethod::fromSignal(&QCheckBox::stateChanged)}))
            return true;
    }
    if (const QButtonGroup *group = b->group()) {
        if (anyConnected(group, {QMetaMethod::fromSignal(&QButtonGroup::buttonClicked),
                                 QMetaMethod::fromSignal(&QButtonGroup::idClicked),
                                 QMetaMethod::fromSignal(&QButtonGroup::buttonToggled),
                                 QMetaMethod::fromSignal(&QButtonGroup::idToggled)}))
            return true;
    }
    if (const auto *tool = qobject_cast<const QToolButton *>(b)) {
        if (tool->menu() || (tool->defaultAction() &&
                             anyConnected(tool->defaultAction(), {QMetaMethod::fromSignal(&QAction::triggered)})))
            return true;
    }
    if (const auto *push = qobject_cast<const QPushButton *>(b))
        return push->menu() != nullptr;
    return false;
}

QString UnbuiltControls::toolTipFor(const char *missing)
{
    return QStringLiteral("Not available yet: %1 is not built in this version").arg(QString::fromUtf8(missing));
}

void UnbuiltControls::holdDisabled(QAbstractButton *button)
{
    button->setToolTip(toolTipFor(button->property(missingProperty).toByteArray().constData()));
    button->setEnabled(false);
}

bool UnbuiltControls::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (button && button->isEnabled()) {
            if (reachesReceiver(button)) {
                // Connected since: the subsystem has arrived.
                button->removeEventFilter(this);
                button->setToolTip(button->property(ownToolTipProperty).toString());
            } else {
                holdDisabled(button);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
