// A player's copy of the receiver's playback status with what the program
// adds to it: the recording information of the last load, the synchronous
// range, the play marks and copies of the texts. Always copied whole under
// the player's lock; never handed out by reference.
#pragma once

#include "receiver/include/PemoReceiver.h"

#include <cstdint>
#include <string>

struct PlaybackStatus
{
    ReceiverStatus received{};       // as the last notification gave it; its text pointer is not used after the copy
    ReceiverRecordingInfo info{};    // of the last load; its text pointer is not used after the copy
    bool inSyncPlayback = false;
    uint32_t setBegin = 0;           // seconds since 1970
    uint32_t setEnd = 0;             // seconds since 1970
    std::string statusText;          // "" when none
    std::string infoText;            // "" when none
    uint32_t markA = 0;              // seconds, 0 when unset
    uint32_t markB = 0;
    bool textChangedInSync = false;
};
