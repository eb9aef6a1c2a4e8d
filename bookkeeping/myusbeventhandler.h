#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

// Decodes the system's device-change message: a volume letter arrived or went, or the set of
// devices changed. Installed on the GUI thread's event dispatcher; it never swallows a message.
class MyUsbEventHandler : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit MyUsbEventHandler(QObject *parent = nullptr);

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

signals:
    // A one-letter text: "D", not "D:".
    void usbDriveInserted(QString driveLetter);
    void usbDriveRemoved(QString driveLetter);
    void usbUsgTypeChanged();
};
