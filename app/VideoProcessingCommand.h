// Tools > Video processing: the modeless video-processing dialog of the
// active display, and the players' options read from the settings database.
#pragma once

class CDisplayFrame;
class CMainFrame;

// Registers the command's handler with the frame.
void InstallVideoProcessingCommand(CMainFrame& frame);
// Each player reads its display's row; nothing when the database is closed.
void LoadPlayersVideoProcessing(CDisplayFrame& frame);
// Another display became current: an open dialog for a different display
// closes.
void CloseVideoProcessingFor(CMainFrame& frame, int displayId);
