// Siemens CCBC1225 control units: ASCII strings beginning ":WF", no
// answers. Only the camera menu and the overlay text; the camera is
// selected by its number whenever the addressed head changes.
#pragma once

#include "telemetry/CSerialBinaryTelemetry.h"

class CSiemens1225Command : public CBinaryCommand
{
public:
    CSiemens1225Command(const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
};

class CSiemens1225 : public CSerialBinaryTelemetry
{
public:
    CSiemens1225();

    bool CameraMenuControl(const S_CAMERA_POSITION& record) override;
    bool SetCameraOverlay(const S_CAMERA_SETTINGS& settings) override;
    std::string GetProtocolName() override { return "Siemens CCBC1225"; }
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;

private:
    // Queues the camera selection when the head changed.
    void SelectIfChanged(const S_CAMERA_POSITION& record, RequestQueue& queue);
    // Processes the queue; a failed run forgets the selection.
    bool Run(S_CAMERA_POSITION& record, RequestQueue& queue);

    int64_t m_lastAddress = 0; // guarded by the positioner lock; -1: none
};
