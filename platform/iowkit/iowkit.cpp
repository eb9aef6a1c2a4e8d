/*
 * Hands out the device backend: the simulated IO-Warrior on the station root when simulation is
 * on, otherwise one whose calls all fail, so a caller needs no null check.
 */
#include "platform/iowkit/iowkit.h"

#include "platform/iowkit/simulatediowarrior.h"
#include "platform/station/stationroot.h"

namespace iowkit {

namespace {
// Stands for a machine without any IO-Warrior: every open fails.
class AbsentBackend : public Backend
{
public:
    // The null handle reports the missing device; the zero product id below gives model 0.
    IOWKIT_HANDLE openDevice() override { return nullptr; }
    void closeDevice(IOWKIT_HANDLE) override {}
    quint32 write(IOWKIT_HANDLE, quint32, const char *, quint32) override { return 0; }
    quint32 read(IOWKIT_HANDLE, quint32, char *, quint32) override { return 0; }
    quint32 productId(IOWKIT_HANDLE) override { return 0; }
    bool setTimeout(IOWKIT_HANDLE, quint32) override { return false; }
};
} // namespace

std::unique_ptr<Backend> createBackend()
{
    if (StationRoot::simulationEnabled())
        return std::make_unique<SimulatedIoWarrior>(StationRoot::path());
    return std::make_unique<AbsentBackend>();
}

} // namespace iowkit
