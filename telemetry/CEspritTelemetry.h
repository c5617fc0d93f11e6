// Pelco-D heads of the Esprit kind: own zoom commands and camera-option
// commands, moves through the restricted-area filter, cached positions.
#pragma once

#include "telemetry/CCmdDataServer.h"
#include "telemetry/CDProtTelemetry.h"
#include "telemetry/CRestrictedArea.h"

class CEspritTelemetry : public CDProtTelemetry
{
public:
    CEspritTelemetry(bool managed, bool zoomEnabled, bool cacheEnabled, int32_t wait);

    std::string GetProtocolName() override { return "Esprit Protocol"; }
    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool SetCameraPos(const S_CAMERA_POSITION& record) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    // Restricted-area callbacks: the unfiltered move and query.
    bool MoveCamera(const S_CAMERA_POSITION& record) override;
    bool QueryCameraPosition(S_CAMERA_POSITION& record) override;

    CCamPosCache& Cache() { return m_cache; }

private:
    CCamPosCache m_cache;
    CRestrictedArea m_area{*this};
    bool m_zoomEnabled;
    bool m_restoreAutoFocus = false;
    int32_t m_lastFocusStatus = 0;
};
