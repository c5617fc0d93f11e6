// The picture a configuration dialog lays its editor over: one snapshot of
// a display, fetched in the background and read without waiting. The
// dewarping and motion-configuration dialogs each own one. GUI thread.
#pragma once

#include <QImage>

class CSnapshotSourceIfc
{
public:
    virtual ~CSnapshotSourceIfc() = default;
    // Asks for a new picture; the previous one is dropped.
    virtual void Start() = 0;
    // The picture once it has arrived; a null image until then, and for
    // good when the fetch failed. Never waits.
    virtual QImage GetImage() = 0;
};
