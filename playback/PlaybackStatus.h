// A player's copy of the receiver's playback status with what the program
// adds to it: the recording information of the last load, the synchronous
// range, the play marks and copies of the texts. Always copied whole under
// the player's lock; never handed out by reference.
#pragma once

#include "base/LCTime.h"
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
    PemoRcvTime joinTime = 0;        // the place a member being reloaded into synchronous playback joins at; 0 none
};

// Where the display is (100 ns since 1601): the place it is joining its
// group at while that is under way, else the exact time of the picture
// shown (from whole seconds when the receiver gave no exact time); 0 when
// the receiver has reported no time yet.
inline PemoRcvTime ExactTime(const PlaybackStatus& status)
{
    if (status.joinTime != 0)
        return status.joinTime;
    if (status.received.current_ft != 0)
        return status.received.current_ft;
    return status.received.current_ut != 0 ? UnixTimeToFileTime(status.received.current_ut) : 0;
}
