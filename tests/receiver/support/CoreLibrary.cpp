#include "tests/receiver/support/CoreLibrary.h"

#include <dlfcn.h>

const std::vector<std::string>& CoreBoundNames()
{
    static const std::vector<std::string> names = {"GetVersion",
                                                   "SetGlobalKey",
                                                   "CreateReceiver",
                                                   "DeleteReceiver",
                                                   "ConnectDisplay",
                                                   "DisconnectDisplay",
                                                   "GetStatus",
                                                   "SetOverlayText",
                                                   "AddDisplay",
                                                   "DelDisplay",
                                                   "RegisterFeedback",
                                                   "RegisterFeedbackEx",
                                                   "UnregisterFeedback",
                                                   "UnregisterFeedbackEx",
                                                   "GetCurrentXMLPort",
                                                   "SetCLIPort",
                                                   "PrepareConnect",
                                                   "FinalizeConnect",
                                                   "SetXMLPort",
                                                   "GetOptFlags",
                                                   "SetOptFlags",
                                                   "GetSnapshot",
                                                   "SetPostProcessFunc",
                                                   "SetOvlDrawCallback",
                                                   "FindConnectedDisplay",
                                                   "QueryIOInterface",
                                                   "DisplayIO",
                                                   "SetZoom",
                                                   "ExtractFile",
                                                   "SetRecMaterialPassword",
                                                   "GetRecMaterialPassword",
                                                   "GetRecordingInfo",
                                                   "SetAudioSink",
                                                   "GetAudioSink",
                                                   "SetAudioStreamId",
                                                   "LoadRecordingSet",
                                                   "LoadRecording",
                                                   "ImageAbsolute",
                                                   "ImageMotion",
                                                   "JogMotion",
                                                   "ImageFrame",
                                                   "SetPlaybackNotify",
                                                   "SetUnicastData",
                                                   "EnableMcastSourceFilter",
                                                   "SetOverlayFormat",
                                                   "ExtractFileEx",
                                                   "SetVideoProcessingOptions",
                                                   "SetDisplayConfig",
                                                   "SetOverlayPictogram",
                                                   "SetOverlayBitmap",
                                                   "SetSourcePublic",
                                                   "AsyncConnectDisplay",
                                                   "AsyncDisconnectDisplay",
                                                   "AsyncAddDisplay",
                                                   "AsyncDelDisplay",
                                                   "AsyncLoadRecording",
                                                   "AsyncImageMotion",
                                                   "AsyncSetOverlayText",
                                                   "AsyncSetOverlayFormat",
                                                   "AsyncGetOptFlags",
                                                   "AsyncSetOptFlags",
                                                   "SetDisplayResolution",
                                                   "LogDiagnostics",
                                                   "SetImagePresenter",
                                                   "AddDisplayEx",
                                                   "SetDisplayPosition",
                                                   "GetIdentifyingMessage",
                                                   "SetVideoSyncDataCallback",
                                                   "SetActiveControlMode",
                                                   "HasRecMaterialPassword"};
    return names;
}

const std::vector<std::string>& CoreExtensionNames()
{
    static const std::vector<std::string> names = {"XSetAudioFormat",       "XGetCounters",       "XAsyncLoadRecording",
                                                   "XAsyncDisconnectDisplay",
                                                   "XAsyncLoadRecordingSet", "XAsyncRecordingInfo", "XAsyncTestPassword"};
    return names;
}

CCoreLibrary::CCoreLibrary()
{
    m_handle = dlopen(Path(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr)
        return;
#define QB_RCV_ENTRY(name) name = reinterpret_cast<decltype(name)>(Symbol(#name));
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
}

CCoreLibrary::~CCoreLibrary()
{
    Close();
}

const char* CCoreLibrary::Path()
{
    return QB_PEMO_RECEIVER_PATH;
}

void* CCoreLibrary::Symbol(const std::string& name) const
{
    return m_handle != nullptr ? dlsym(m_handle, ("PemoRcv" + name).c_str()) : nullptr;
}

void CCoreLibrary::Close()
{
    if (m_handle != nullptr)
        dlclose(m_handle);
    m_handle = nullptr;
}
