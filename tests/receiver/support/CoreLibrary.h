// The receiver library opened with dlopen and its entry points bound by name,
// as the program's wrapper does it.
#pragma once

#include "receiver/include/PemoReceiver.h"

#include <string>
#include <vector>

// Every name the program binds, in its slot order, then the extensions.
const std::vector<std::string>& CoreBoundNames();
const std::vector<std::string>& CoreExtensionNames();

// The entry points the tests call directly.
#define QB_CORE_ENTRIES(X) \
    X(GetVersion) \
    X(SetGlobalKey) \
    X(CreateReceiver) \
    X(DeleteReceiver) \
    X(ConnectDisplay) \
    X(DisconnectDisplay) \
    X(GetStatus) \
    X(SetOverlayText) \
    X(AddDisplay) \
    X(DelDisplay) \
    X(GetOptFlags) \
    X(SetOptFlags) \
    X(GetSnapshot) \
    X(SetPostProcessFunc) \
    X(SetOvlDrawCallback) \
    X(FindConnectedDisplay) \
    X(SetZoom) \
    X(SetAudioSink) \
    X(LoadRecording) \
    X(LoadRecordingSet) \
    X(ImageAbsolute) \
    X(ImageMotion) \
    X(JogMotion) \
    X(ImageFrame) \
    X(SetPlaybackNotify) \
    X(SetOverlayFormat) \
    X(SetVideoProcessingOptions) \
    X(AddDisplayEx) \
    X(GetIdentifyingMessage) \
    X(SetActiveControlMode) \
    X(LogDiagnostics) \
    X(XSetAudioFormat) \
    X(XGetCounters)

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
    QB_CORE_ENTRIES(QB_RCV_ENTRY)
#undef QB_RCV_ENTRY

private:
    void* m_handle = nullptr;
};
