// A telemetry over a scripted link, with the link open on COM 1 at 9600
// baud, 8N1, so its log prefix is "COM:'1:9600:8:'N':1>".
#pragma once

#include "telemetry/CSerialBinaryTelemetry.h"
#include "tests/telemetry/support/CScriptedLink.h"

#include <memory>
#include <vector>

class CTestTelemetry : public CSerialBinaryTelemetry
{
public:
    CTestTelemetry()
    {
        auto link = std::make_unique<CScriptedLink>();
        m_script = link.get();
        SetLink(std::move(link));
        SetClock(m_script);
    }
    CScriptedLink& Script() { return *m_script; }
    bool OpenDefault() { return OpenSerialLink(1, 9600, 'N', 0, 8); }

    // Skips an answer that differs at byte 1 (another head's address) when
    // `skipOtherHeads` is set.
    bool CheckDeviceAddress(uint32_t index) override
    {
        asked.push_back(index);
        return skipOtherHeads && index == 1;
    }
    bool skipOtherHeads = false;
    std::vector<uint32_t> asked;

private:
    CScriptedLink* m_script;
};
