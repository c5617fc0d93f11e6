// The playback speed a position of the jog control selects.
#pragma once

#include "controls/JoyState.h"

// Speed in percent of normal speed, negative backwards: the jog speed step of
// the state's level (the pan pair: direction, then level) signed by its
// direction; levels above 8 (the jog's end zones) give the fastest step, any
// direction other than +1 or -1 gives 0, the pause.
int SpeedFromJogStep(const JoyState& state);
