// File > Export > "Export to analog output...": the current display's
// recording, its marked range (or the whole recording), played out through
// the video-server device in the analog-output window. One window at a
// time; the device library is the one the setting "analog_out_library"
// names (an absolute path), else "liborvane2klib.so" beside the program.
#pragma once

#include <cstdint>
#include <string>

class CDBLink;
class CMainFrame;
class CPlayerWnd;

// The T_SETTINGS2 name of the device library's path.
constexpr const char* kAnalogOutLibrarySetting = "analog_out_library";

// The absolute path of the device library: the setting's value (a
// relative value taken beside the program), else the library beside the
// program.
std::string AnalogOutLibraryPath(CDBLink* settings, const std::string& programFolder);

// Opens the player's recording over the range (100 ns since 1601, 0 for
// its own bounds) in the analog-output window; once it is open the display,
// with its whole synchronous group, pauses at its current time and the
// window starts. A recording that cannot be opened is told to the operator.
void ExportToAnalogOutput(CMainFrame& frame, CPlayerWnd& player, int64_t start, int64_t end);

// Registers the command's handler and the window's closing message with
// the frame.
void InstallAnalogOutCommand(CMainFrame& frame);
