// File > Export > "Export to analog output...": the current display's
// recording, its marked range (or the whole recording), played out through
// the video-server device in the analog-output window. One window at a
// time; the device library is the one the setting "analog_out_library"
// names (an absolute path), else "liborvane2klib.so" beside the program.
#pragma once

#include <string>

class CDBLink;
class CMainFrame;

// The T_SETTINGS2 name of the device library's path.
constexpr const char* kAnalogOutLibrarySetting = "analog_out_library";

// The absolute path of the device library: the setting's value (a
// relative value taken beside the program), else the library beside the
// program.
std::string AnalogOutLibraryPath(CDBLink* settings, const std::string& programFolder);

// Registers the command's handler and the window's closing message with
// the frame.
void InstallAnalogOutCommand(CMainFrame& frame);
