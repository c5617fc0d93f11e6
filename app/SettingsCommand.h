// Tools > Settings: the settings dialog over the program's language and
// on-screen-text settings.
#pragma once

class CMainFrame;

// Registers the command's handler with the frame.
void InstallSettingsCommand(CMainFrame& frame);
