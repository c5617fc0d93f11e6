// The main window's evidence commands on the active display's recording:
// "Show audit trail" and "Verify file integrity".
#pragma once

class CMainFrame;

// Registers the handlers with the frame; the audit-trail reader they share
// lives as long as the frame's handlers.
void InstallEvidenceCommands(CMainFrame& frame);
