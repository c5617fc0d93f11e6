// The audit trail a snapshot carries: who took which picture of which
// recording, when and where, built from the recording's own audit data.
#pragma once

#include "audit/XAuditTrail.h"

#include <cstdint>
#include <string>

struct SSnapshotTrailInput
{
    std::string snapshotPath;    // the JPEG file chosen by the operator
    std::string recordingPath;   // the recording shown on the display
    int64_t shownTime = 0;       // the picture's time, seconds since 1970
    int64_t now = 0;             // the time of the snapshot, seconds since 1970
    std::string applicationName; // the program that made the picture
};

// Fills a freshly constructed document. The host is this computer with
// the logged-on user; the user of the picture, and so the actor of the one
// "Snapshot" action, is the application.
void BuildSnapshotTrail(const XAuditData& recording, const SSnapshotTrailInput& input, XAuditTrail& trail);

// A new random (version 4) GUID.
SGuid NewRandomGuid();
