// Pelco-D heads of the Tonna kind: a combined pan/tilt/zoom position
// command, slow answers (position queries are retried), their own speed
// codes, no general answers, and a cache of the last position read.
#pragma once

#include "telemetry/CCmdDataServer.h"
#include "telemetry/CDProtTelemetry.h"

// Speeds travel as codes: 0 -> 0x00, 1 -> 0x15, 2 -> 0x16, else 0x3F.
class CDProtTonnaCommand : public CDProtCommand
{
public:
    using CDProtCommand::CDProtCommand;
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
};

class CDProtTonna : public CDProtTelemetry
{
public:
    CDProtTonna(bool managed, bool cacheEnabled, int32_t wait);

    std::string GetProtocolName() override { return "PELCO \"D\" Tonna"; }
    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    bool ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue) override;
    bool ProcessCommands(S_CAMERA_POSITION& record, RequestQueue& queue) override;

    CCamPosCache& Cache() { return m_cache; }

private:
    CCamPosCache m_cache;
    S_CAMERA_POSITION m_lastMove;
};
