// Sanyo cameras over SSP: zoom and focus only. Each lens command is one
// byte after a camera selection; the camera acknowledges the selection
// with 0xFE and each command with 0x0A. A lens movement lasts only while
// it is refreshed, so moving cameras are selected again every 100 ms.
#pragma once

#include "telemetry/CRepeatingWorker.h"
#include "telemetry/CSerialBinaryTelemetry.h"

#include <deque>
#include <mutex>

class CSanyoSSP : public CSerialBinaryTelemetry
{
public:
    static constexpr int kRefreshPeriodMs = 100;

    // `startWorker` false leaves the refresh to RefreshCycle (tests).
    explicit CSanyoSSP(bool startWorker = true);
    ~CSanyoSSP() override;

    bool SetCameraPos(const S_CAMERA_POSITION& record) override;
    bool QueryAlarm(uint16_t& word, uint8_t deviceAddress) override;
    std::string GetProtocolName() override { return "Sanyo SSP"; }
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    // Nothing is refreshed on a closed link.
    void CloseLink() override;

    // One period of the worker: selects every moving camera again. False
    // when none moves.
    bool RefreshCycle();
    // The worker, for tests that run it on their own thread and clock.
    CRepeatingWorker& Worker() { return m_worker; }
    size_t RefreshCount();

private:
    void Refresh(const S_CAMERA_POSITION& record);
    void Unrefresh(uint32_t deviceAddress);

    std::mutex m_listLock;
    std::deque<S_CAMERA_POSITION> m_refresh; // guarded by m_listLock
    CRepeatingWorker m_worker;
};
