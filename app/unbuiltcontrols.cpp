/*
 * Keeps controls with no receiver for their signals disabled under an explanatory tooltip.
 * install() picks the listed controls that reachesReceiver() finds unconnected, stores two texts
 * on each as dynamic properties and makes one guard object their event filter. From then on the
 * filter reacts to changes of the enabled state: it disables the control again, or lets go of it
 * once a receiver exists.
 */
#include "app/unbuiltcontrols.h"
#include "app/mainformchild.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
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
        // The tab forms reuse the main form's widget names; only the main form's own control counts.
        auto *control = mainFormChild<QWidget>(root, QLatin1String(e.objectName));
        // Names not found and controls that are already connected get no filter, so their state
        // and tooltip are not touched.
        if (!control || reachesReceiver(control))
            continue;
        control->setProperty(missingProperty, QString::fromUtf8(e.missing));
        // The control's own tooltip must be saved before holdDisabled() overwrites it, since
        // eventFilter() puts it back from here.
        control->setProperty(ownToolTipProperty, control->toolTip());
        control->installEventFilter(guard);
        guard->holdDisabled(control);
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
    // stateChanged belongs to QCheckBox, so a box connected only through it would pass the button
    // checks above as unconnected.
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
    // A tool button can act without a connection of its own signals: through a menu, or through a
    // default action whose triggered signal is connected.
    if (const auto *tool = qobject_cast<const QToolButton *>(b)) {
        if (tool->menu() || (tool->defaultAction() &&
                             anyConnected(tool->defaultAction(), {QMetaMethod::fromSignal(&QAction::triggered)})))
            return true;
    }
    if (const auto *push = qobject_cast<const QPushButton *>(b))
        return push->menu() != nullptr;
    return false;
}

bool UnbuiltControls::reachesReceiver(const QWidget *control)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(control))
        return reachesReceiver(button);
    // A group box that is not checkable has nothing to press, so it counts as reached and
    // install() leaves it enabled.
    if (const auto *box = qobject_cast<const QGroupBox *>(control))
        return !box->isCheckable() || anyConnected(box, {QMetaMethod::fromSignal(&QGroupBox::clicked),
                                                         QMetaMethod::fromSignal(&QGroupBox::toggled)});
    return true; // not a control this guards
}

QString UnbuiltControls::toolTipFor(const char *missing)
{
    return QStringLiteral("Not available yet: %1 is not built in this version").arg(QString::fromUtf8(missing));
}

void UnbuiltControls::holdDisabled(QWidget *control)
{
    // The property holds a QString; toByteArray() turns it back into the UTF-8 that toolTipFor()
    // expects.
    control->setToolTip(toolTipFor(control->property(missingProperty).toByteArray().constData()));
    control->setEnabled(false);
}

bool UnbuiltControls::eventFilter(QObject *watched, QEvent *event)
{
    // The event arrives after the state has changed. Connecting a signal sends no such event, so a
    // control connected later stays disabled until something enables it; only then is the
    // connection noticed.
    if (event->type() == QEvent::EnabledChange) {
        auto *control = qobject_cast<QWidget *>(watched);
        if (control && control->isEnabled()) {
            if (reachesReceiver(control)) {
                // Connected since: the subsystem has arrived.
                control->removeEventFilter(this);
                control->setToolTip(control->property(ownToolTipProperty).toString());
            } else {
                // Disabling here sends a nested EnabledChange, which finds the control disabled
                // and does nothing, so the recursion ends after one step.
                holdDisabled(control);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
