// Work that may take longer than a frame (reading a recording's
// information from a loop, checking a password) runs on a thread of its
// own while the GUI thread shows the busy cursor and keeps painting; input
// waits until the work is done. GUI thread.
#pragma once

#include <functional>

// Runs `work` on another thread and returns its result once it is done.
int RunBusy(const std::function<int()>& work);
// True while RunBusy waits; the main window delays closing meanwhile.
bool IsBusyWorkRunning();
