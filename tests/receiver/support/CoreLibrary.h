// The receiver library opened with dlopen and its entry points bound by name,
// as the program's wrapper does it.
#pragma once

#include "receiver/include/PemoReceiver.h"

#include <string>
#include <vector>

// Every name the program binds, in its slot order, then the extensions.
const std::vector<std::string>& CoreBoundNames();
const std::vector<std::string>& CoreExtensionNames();

class CCoreLibrary
{
public:
    CCoreLibrary();
    ~CCoreLibrary();
    CCoreLibrary(const CCoreLibrary&) = delete;
    CCoreLibrary& operator=(const CCoreLibrary&) = delete;

    static const char* Path();
    bool IsOpen() const { return m_handle != nullptr; }
    void* Symbol(const std::string& name) const;
    // Closes the library early (it stays mapped: -z nodelete).
    void Close();

#define QB_RCV_ENTRY(name) decltype(&::PemoRcv##name) name = nullptr;
    QB_RCV_ENTRY(GetVersion)
    QB_RCV_ENTRY(SetGlobalKey)
    QB_RCV_ENTRY(CreateReceiver)
    QB_RCV_ENTRY(DeleteReceiver)
    QB_RCV_ENTRY(ConnectDisplay)
    QB_RCV_ENTRY(DisconnectDisplay)
    QB_RCV_ENTRY(GetStatus)
    QB_RCV_ENTRY(SetOverlayText)
    QB_RCV_ENTRY(AddDisplay)
    QB_RCV_ENTRY(DelDisplay)
    QB_RCV_ENTRY(GetOptFlags)
    QB_RCV_ENTRY(SetOptFlags)
    QB_RCV_ENTRY(GetSnapshot)
    QB_RCV_ENTRY(SetPostProcessFunc)
    QB_RCV_ENTRY(SetOvlDrawCallback)
    QB_RCV_ENTRY(FindConnectedDisplay)
    QB_RCV_ENTRY(SetZoom)
    QB_RCV_ENTRY(SetAudioSink)
    QB_RCV_ENTRY(LoadRecording)
    QB_RCV_ENTRY(LoadRecordingSet)
    QB_RCV_ENTRY(ImageAbsolute)
    QB_RCV_ENTRY(ImageMotion)
    QB_RCV_ENTRY(JogMotion)
    QB_RCV_ENTRY(ImageFrame)
    QB_RCV_ENTRY(SetPlaybackNotify)
    QB_RCV_ENTRY(SetOverlayFormat)
    QB_RCV_ENTRY(SetVideoProcessingOptions)
    QB_RCV_ENTRY(AddDisplayEx)
    QB_RCV_ENTRY(GetIdentifyingMessage)
    QB_RCV_ENTRY(SetActiveControlMode)
    QB_RCV_ENTRY(LogDiagnostics)
    QB_RCV_ENTRY(XSetAudioFormat)
    QB_RCV_ENTRY(XGetCounters)
#undef QB_RCV_ENTRY

private:
    void* m_handle = nullptr;
};
