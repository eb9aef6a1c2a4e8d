#pragma once

#include <QObject>
#include <QVector>

class QAbstractButton;
class QGroupBox;
class QWidget;

// Buttons and check boxes (a checkable group box included) of the main form whose subsystem is not
// built yet. Such a control must not look usable: while its clicks reach no receiver it stays
// disabled, with a tooltip that says why, even when a state change elsewhere enables it. Once a
// subsystem connects the control, it is left alone.
class UnbuiltControls : public QObject
{
    Q_OBJECT

public:
    struct Entry
    {
        const char *objectName;
        const char *missing; // what is missing, as the user reads it
    };

    // Looks the entries up below root; the object lives as long as root.
    static UnbuiltControls *install(QWidget *root, const QVector<Entry> &entries);

    // Whether pressing the button reaches any receiver (its own signals or its button group's).
    static bool reachesReceiver(const QAbstractButton *button);
    // The same for any control this guards: a button, or a checkable group box.
    static bool reachesReceiver(const QWidget *control);

    static QString toolTipFor(const char *missing);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit UnbuiltControls(QObject *parent);
    void holdDisabled(QWidget *control);
};
