// Positioner defaults.
#include "telemetry/CVPositioner.h"

CVPositioner::CVPositioner()
{
    m_logLevel = 4;
}

bool CVPositioner::SetPreset(S_CAMERA_POSITION& record)
{
    // The mode stays set in the caller's record after the call.
    record.mode = 1;
    return SetCameraPos(record);
}

bool CVPositioner::QueryAlarmInputs(CAlarmInputs& inputs, uint8_t deviceAddress)
{
    uint16_t word = 0;
    if (!QueryAlarm(word, deviceAddress))
        return false;
    // Cleared only once the query has succeeded, so a failure leaves the caller's inputs
    // untouched. Word 0x0201 gives 1, then 2.
    inputs.Clear();
    inputs.Set(0, word & 0xFF);
    inputs.Set(1, word >> 8);
    return true;
}

uint16_t CVPositioner::GetAlarmWord(uint8_t deviceAddress)
{
    uint16_t word = 0;
    if (!QueryAlarm(word, deviceAddress))
        return 0;
    return word;
}
