#pragma once

#include "platform/iowkit/iowkit.h"

#include <QString>

// A simulated IO-Warrior whose presence and model come from the station state file
// ("iowarrior/connected", "iowarrior/productId"), read at every call so that the device can
// be unplugged while the program runs.
class SimulatedIoWarrior : public iowkit::Backend
{
public:
    explicit SimulatedIoWarrior(const QString &stationRoot);

    IOWKIT_HANDLE openDevice() override;
    void closeDevice(IOWKIT_HANDLE handle) override;
    quint32 write(IOWKIT_HANDLE handle, quint32 pipe, const char *buffer, quint32 length) override;
    quint32 read(IOWKIT_HANDLE handle, quint32 pipe, char *buffer, quint32 length) override;
    quint32 productId(IOWKIT_HANDLE handle) override;
    bool setTimeout(IOWKIT_HANDLE handle, quint32 milliseconds) override;

private:
    bool connected() const;
    bool isOpen(IOWKIT_HANDLE handle) const;

    QString m_root;
    bool m_open = false;
    quint32 m_timeoutMs = 0;
};
