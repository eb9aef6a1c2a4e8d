#pragma once

#include "connectivity/softapcontroller.h"
#include "platform/wifidirect/autoresetevent.h"

#include <QString>

#include <mutex>

class QEventLoop;
class SlotHandler;

// The main window's access point: turns the access point's callbacks into status texts and the
// Wi-Fi signals of the hotspot's SlotHandler, and lets start and stop wait briefly for the
// platform's answer.
class WlanExecuter : public IWlanHostedNetworkListener
{
public:
    // How start and stop wait for the answer: while the calling thread's event loop keeps
    // running (queued signals, timers and input are handled meanwhile), or blocked (at shut-down,
    // when nothing else may run).
    enum class Wait { KeepEventLoop, Block };
    static constexpr int waitMs = 1000;

    explicit WlanExecuter(SlotHandler *slotHandler,
                          std::shared_ptr<wifidirect::Runtime> runtime = wifidirect::createRuntime());
    ~WlanExecuter() override;

    void setSsid(const std::wstring &ssid);
    void setPassphrase(const std::wstring &passphrase);
    // False when the platform refused the start: nothing will be reported for it, and
    // lastStartError() names the step that failed.
    bool start(Wait wait = Wait::KeepEventLoop);
    // False when the platform refused the stop: the hotspot runs on, nothing will be reported,
    // and lastStopError() names the step that failed.
    bool stop(Wait wait = Wait::KeepEventLoop);
    QString lastStartError() const { return m_lastStartError; }
    QString lastStopError() const { return m_lastStopError; }

    const SoftApController &controller() const { return accessPoint; }

    void onPeerConnected(std::wstring remoteHostName) override;
    void onSoftApStarted() override;
    void onSoftApStopped(std::wstring message) override;
    void onSoftApAborted(std::wstring reason) override;
    void onAsyncError(std::wstring message) override;
    void logMessage(std::wstring message) override;

private:
    void setStateEvent();
    void waitForState(Wait wait);

    SlotHandler *slotHandler;
    SoftApController accessPoint;
    AutoResetEvent stateEvent;
    QString m_lastStartError;
    QString m_lastStopError;
    // The event loop of a wait under way in the owner's thread; woken by the callbacks.
    std::mutex m_waitMutex;
    QEventLoop *m_waitLoop = nullptr;
};
