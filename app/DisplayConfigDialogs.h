// The configuration dialogs of one display that sit over a snapshot of it:
// fish-eye dewarping ("Set ..." of the video-processing dialog) and motion
// detection (the player window's dialog), with the motion-detector settings
// read at start-up. GUI thread.
#pragma once

#include <functional>
#include <memory>

class CDisplayFrame;
class CMainFrame;
class CSnapshotSourceIfc;
class CVideoProcessingOptionsDlg;

// Where the dialogs' snapshots come from; by default the receiver's
// picture of the display. Tests put a stand-in here; an empty factory
// restores the default.
using SnapshotSourceFactory = std::function<std::unique_ptr<CSnapshotSourceIfc>(int displayId)>;
void SetSnapshotSourceFactory(SnapshotSourceFactory factory);
// A snapshot of the display; null without a receiver.
std::unique_ptr<CSnapshotSourceIfc> MakeSnapshotSource(CMainFrame& frame, int displayId);

// Gives the video-processing dialog its dewarping editor: the modal
// "Dewarping parameters" dialog over a snapshot of the display.
void InstallDewarpEditor(CMainFrame& frame, CVideoProcessingOptionsDlg& dialog);
// Lets the player windows open their motion-configuration dialog.
void InstallMotionConfig(CMainFrame& frame);
// Each player reads its display's motion-detector row and zones; nothing
// when the database is closed.
void LoadPlayersMotionSettings(CDisplayFrame& frame);
