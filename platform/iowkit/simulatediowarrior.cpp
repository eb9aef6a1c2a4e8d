#include "platform/iowkit/simulatediowarrior.h"

#include "platform/station/stationstate.h"

SimulatedIoWarrior::SimulatedIoWarrior(const QString &stationRoot)
    : m_root(stationRoot)
{
}

bool SimulatedIoWarrior::connected() const
{
    StationState state(m_root);
    return state.value(QStringLiteral("iowarrior/connected"), false).toBool();
}

bool SimulatedIoWarrior::isOpen(IOWKIT_HANDLE handle) const
{
    return m_open && handle == static_cast<const void *>(this) && connected();
}

IOWKIT_HANDLE SimulatedIoWarrior::openDevice()
{
    if (!connected())
        return nullptr;
    m_open = true;
    return this;
}

void SimulatedIoWarrior::closeDevice(IOWKIT_HANDLE handle)
{
    if (handle == this)
        m_open = false;
}

quint32 SimulatedIoWarrior::write(IOWKIT_HANDLE handle, quint32, const char *, quint32 length)
{
    return isOpen(handle) ? length : 0;
}

quint32 SimulatedIoWarrior::read(IOWKIT_HANDLE handle, quint32, char *, quint32)
{
    Q_UNUSED(handle)
    return 0;
}

quint32 SimulatedIoWarrior::productId(IOWKIT_HANDLE handle)
{
    if (!isOpen(handle))
        return 0;
    StationState state(m_root);
    return state.value(QStringLiteral("iowarrior/productId"), iowkit::ProductIoWarrior24).toUInt();
}

bool SimulatedIoWarrior::setTimeout(IOWKIT_HANDLE handle, quint32 milliseconds)
{
    if (!isOpen(handle))
        return false;
    m_timeoutMs = milliseconds;
    return true;
}
