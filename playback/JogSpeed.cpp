// Jog positions to playback speeds.
#include "playback/JogSpeed.h"

#include "controls/CJogCtrl.h"

#include <algorithm>

int SpeedFromJogStep(const JoyState& state)
{
    if (state.panDirection != 1 && state.panDirection != -1)
        return 0;
    // A level below 1 with a direction does not come from the control; it
    // is read as the slowest step.
    const int level = std::clamp<int>(state.panSpeed, 1, static_cast<int>(kJogSpeedSteps.size()));
    return state.panDirection * kJogSpeedSteps[static_cast<size_t>(level - 1)];
}
