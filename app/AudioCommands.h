// The main window's "Audio" command (Tools menu and tool bar): the audio
// settings dialog over the process-wide audio manager.
#pragma once

class CMainFrame;

// Registers the command's handler with the frame.
void InstallAudioCommands(CMainFrame& frame);
