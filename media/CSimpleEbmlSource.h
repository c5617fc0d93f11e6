// Simple EBML images of loop recordings as a kind of recording for the
// recording reader: a RawHeader (names, times, camera and recorder, the
// stream's codec, picture size and frame period) near the start, then sync
// points and clusters. Cluster times count from the first cluster's time
// code.
//
// Threads, ownership and results as RecSourceIfc says.
#pragma once

#include "media/CEbmlClusterSource.h"

class CSimpleEbmlSource : public CEbmlClusterSource
{
public:
    explicit CSimpleEbmlSource(RecSourceState& state);

    HRESULT Open() override;

private:
    // The phases of Open: the RawHeader, and the first clusters up to the
    // first with video (the time offset, the group length and an H.264
    // stream's picture size).
    HRESULT ReadRawHeader();
    HRESULT ProbeFirstVideoCluster();
};
