#pragma once

#include <QtGlobal>

#include <memory>

// The six calls of the IO-Warrior library that Vespera uses, behind one interface.
// A handle is an untyped pointer, as the library hands it out ("IOWKIT_HANDLE").
using IOWKIT_HANDLE = void *;

namespace iowkit {

constexpr quint32 ProductIoWarrior40 = 0x1500;
constexpr quint32 ProductIoWarrior24 = 0x1501;
constexpr quint32 ProductIoWarrior28 = 0x1504;

// 24, 28 or 40 for the product id of an IO-Warrior model; 0 for any other id.
constexpr int modelOf(quint32 productId)
{
    return productId == ProductIoWarrior24   ? 24
           : productId == ProductIoWarrior28 ? 28
           : productId == ProductIoWarrior40 ? 40
                                             : 0;
}

class Backend
{
public:
    virtual ~Backend() = default;
    // The first IO-Warrior found, or nullptr.
    virtual IOWKIT_HANDLE openDevice() = 0;
    virtual void closeDevice(IOWKIT_HANDLE handle) = 0;
    // Bytes written; 0 on failure.
    virtual quint32 write(IOWKIT_HANDLE handle, quint32 pipe, const char *buffer, quint32 length) = 0;
    // Bytes read; blocks at most for the read timeout; fewer bytes than asked means no answer.
    virtual quint32 read(IOWKIT_HANDLE handle, quint32 pipe, char *buffer, quint32 length) = 0;
    virtual quint32 productId(IOWKIT_HANDLE handle) = 0;
    virtual bool setTimeout(IOWKIT_HANDLE handle, quint32 milliseconds) = 0;
};

// The backend chosen for this machine: the simulated device when simulation is on
// (no real IO-Warrior driver is bound on Linux).
std::unique_ptr<Backend> createBackend();

} // namespace iowkit
