// The receiver library wrapper: the only place where the program touches the
// engine's C entry points. It binds all 69 of them by name on the module the
// proxy opened, holds the one receiver object the library made for the
// program, and offers one virtual operation per entry point, in the library's
// slot order, with the entry point's arguments minus the receiver handle and
// its result unchanged. The wrapper interprets no result.
//
// Threads: the wrapper has no lock. The library accepts concurrent calls, so
// the main thread (information, passwords, options, zoom, overlay,
// registration), the proxy's worker (queued commands) and snapshot workers
// call it at the same time. The binding slots are atomic: a lazy look-up
// stores the same address the eager one found.
//
// An operation whose entry point the module lacks at call time returns 7
// ("Not implemented") without calling anything; the proxy refuses to start
// the engine on a module that lacks any name, so that happens only to
// wrappers made directly on a partial module (tests).
#pragma once

#include "receiver/include/PemoReceiver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The entry points' short names (without the "PemoRcv" prefix), in slot order.
inline constexpr int kPemoEntryPointCount = 70;
const char* PemoEntryPointName(int slot);

// Result of an operation whose entry point is missing.
inline constexpr int32_t kPemoRcvNotBound = 7;

// The short names, in slot order, of the entry points `module` (a dlopen
// handle) does not export. Empty when all of them are there.
std::vector<std::string> MissingPemoEntryPoints(void* module);

// Holds the module and the receiver handle; deleting it deletes the receiver
// object in the library (PemoRcvDeleteReceiver). The module stays open: the
// proxy closes it after the wrapper is gone.
class CPemoBasicWrap
{
public:
    CPemoBasicWrap(void* module, PemoRcvHandle handle);
    virtual ~CPemoBasicWrap();
    CPemoBasicWrap(const CPemoBasicWrap&) = delete;
    CPemoBasicWrap& operator=(const CPemoBasicWrap&) = delete;

    void* Module() const { return m_module; }
    PemoRcvHandle Handle() const { return m_handle; }

protected:
    void* m_module;         // dlopen handle, not owned; null for a wrapper without library
    PemoRcvHandle m_handle; // the receiver object, owned
    int32_t (*m_deleteReceiver)(PemoRcvHandle);
};

class CPemoReceiver : public CPemoBasicWrap
{
public:
    // Binds every entry point of `module` eagerly; missing ones stay null and
    // are looked up again when called.
    CPemoReceiver(void* module, PemoRcvHandle handle);
    ~CPemoReceiver() override;

    // The short name recorded for a slot (empty until a lazy look-up made it)
    // and whether the slot holds an address now.
    std::string BoundName(int slot) const;
    bool IsBound(int slot) const;

    // Tells the library which picture-database client library its readers
    // load (an absolute path; "" the one beside the program). The setter is
    // an extension: 7 when the library has none.
    int32_t SetPictureDbLibrary(const std::string& path);

    // One operation per entry point, in slot order.
    virtual int32_t GetVersion();
    virtual int32_t SetGlobalKey(const uint8_t* key32);
    virtual PemoRcvHandle CreateReceiver(const uint32_t* record, uint32_t version, PemoLogCallback logCb);
    virtual int32_t DeleteReceiver();
    virtual int32_t ConnectDisplay(int32_t id, const void* descriptor, uint32_t flags);
    virtual int32_t DisconnectDisplay(int32_t id);
    virtual int32_t GetStatus(int32_t id, ReceiverStatus* status);
    virtual int32_t SetOverlayText(int32_t id, uint32_t reserved, const char* list, uint32_t length);
    virtual int32_t AddDisplay(int32_t id, const void* target);
    virtual int32_t DelDisplay(int32_t id);
    virtual int32_t RegisterFeedback(int32_t id, const void* target);
    virtual int32_t RegisterFeedbackEx(int32_t id, const uint32_t* messages);
    virtual int32_t UnregisterFeedback(int32_t id, const void* target);
    virtual int32_t UnregisterFeedbackEx(int32_t id, const uint32_t* messages);
    virtual int32_t GetCurrentXMLPort();
    virtual int32_t SetCLIPort(uint32_t port);
    virtual int32_t PrepareConnect(int32_t id, const void* descriptor);
    virtual int32_t FinalizeConnect(int32_t id, const void* descriptor, uint32_t flags);
    virtual int32_t SetXMLPort(uint32_t port);
    virtual int32_t GetOptFlags(int32_t id, uint32_t* flags, uint32_t* mask);
    virtual int32_t SetOptFlags(int32_t id, uint32_t flags);
    virtual int32_t GetSnapshot(int32_t id, int32_t size, void* buffer, int32_t format);
    virtual int32_t SetPostProcessFunc(int32_t id, PemoMotionCallback cb, void* user);
    virtual int32_t SetOvlDrawCallback(int32_t id, PemoOverlayCallback cb, void* user);
    virtual int32_t FindConnectedDisplay(const char* file);
    virtual int32_t QueryIOInterface(int32_t id, void** out);
    virtual int32_t DisplayIO(int32_t id, uint32_t code, void* data, uint32_t size);
    virtual int32_t SetZoom(int32_t id, double zoom, int32_t offX, int32_t offY);
    virtual int32_t ExtractFile(const char* input, const char* output, PemoRcvTime start, PemoRcvTime end,
                                const char* password, void* progress, void* ctx);
    virtual int32_t SetRecMaterialPassword(const char* file, const char* password);
    virtual int32_t GetRecMaterialPassword(const char* file, char* buffer, uint32_t size);
    virtual int32_t HasRecMaterialPassword(const char* file);
    virtual int32_t GetRecordingInfo(const char* file, ReceiverRecordingInfo* info, const PemoRcvTime* begin,
                                     const PemoRcvTime* end, uint32_t flags);
    virtual int32_t SetAudioSink(PemoAudioCallback sink);
    virtual int32_t GetAudioSink(void** sink);
    virtual int32_t SetAudioStreamId(int32_t id, int32_t stream);
    virtual int32_t LoadRecordingSet(int32_t id, uint32_t reserved, const RecordingSetDescriptor* set);
    virtual int32_t LoadRecording(int32_t id, const char* file, const PemoRcvTime* begin,
                                  const PemoRcvTime* end);
    virtual int32_t ImageAbsolute(int32_t id, PemoRcvTime t);
    virtual int32_t ImageMotion(int32_t id, int32_t mode, PemoRcvTime t);
    virtual int32_t JogMotion(int32_t id, int32_t speed, PemoRcvTime t);
    virtual int32_t ImageFrame(int32_t id, int32_t direction);
    virtual int32_t SetPlaybackNotify(int32_t id, PemoNotifyCallback cb, void* user);
    virtual int32_t SetUnicastData(int32_t id, const void* data, uint32_t size);
    virtual int32_t EnableMcastSourceFilter(uint32_t enable);
    virtual int32_t SetOverlayFormat(int32_t id, uint32_t reserved, const struct OverlaySettings* settings);
    virtual int32_t ExtractFileEx(const FragmentJob* job, PemoProgressCallback progress, void* ctx);
    virtual int32_t SetVideoProcessingOptions(int32_t id, const VideoProcessingOptions* options);
    virtual int32_t SetDisplayConfig(int32_t id, const void* config);
    virtual int32_t SetOverlayPictogram(int32_t id, uint32_t pictogram, const void* data);
    virtual int32_t SetOverlayBitmap(int32_t id, const void* bitmap, int32_t x, int32_t y);
    virtual int32_t SetSourcePublic(int32_t id, uint32_t on);
    virtual int32_t AsyncConnectDisplay(int32_t id, const void* descriptor, uint32_t flags);
    virtual int32_t AsyncDisconnectDisplay(int32_t id);
    virtual int32_t AsyncAddDisplay(int32_t id, const void* target);
    virtual int32_t AsyncDelDisplay(int32_t id);
    virtual int32_t AsyncLoadRecording(int32_t id, const char* file, const PemoRcvTime* begin,
                                       const PemoRcvTime* end);
    virtual int32_t AsyncImageMotion(int32_t id, int32_t mode, PemoRcvTime t);
    virtual int32_t AsyncSetOverlayText(int32_t id, uint32_t reserved, const char* list, uint32_t length);
    virtual int32_t AsyncSetOverlayFormat(int32_t id, uint32_t reserved,
                                          const struct OverlaySettings* settings);
    virtual int32_t AsyncGetOptFlags(int32_t id, uint32_t* flags, uint32_t* mask);
    virtual int32_t AsyncSetOptFlags(int32_t id, uint32_t flags);
    virtual int32_t SetDisplayResolution(int32_t id, uint32_t resolution);
    virtual int32_t LogDiagnostics(int32_t id, uint32_t level);
    virtual int32_t SetImagePresenter(int32_t id, const void* presenter);
    virtual int32_t AddDisplayEx(int32_t id, const void* target, uint32_t kind);
    virtual int32_t SetDisplayPosition(int32_t id, const void* position);
    virtual int32_t GetIdentifyingMessage();
    virtual int32_t SetVideoSyncDataCallback(int32_t id, void* cb, void* user);
    virtual int32_t SetActiveControlMode(uint32_t mode);

    // The engine's asynchronous extensions (PemoRcvXAsync*, answered through
    // the display's notify callback as PemoAsyncAnswer), looked up by name
    // at each call; kPemoRcvNotBound when the module lacks them, which the
    // commands take for an engine that only answers synchronously.
    virtual int32_t XAsyncLoadRecording(int32_t id, const char* file, const PemoRcvTime* begin,
                                        const PemoRcvTime* end, uint32_t* request);
    virtual int32_t XAsyncLoadRecordingAt(int32_t id, const char* file, const PemoRcvTime* begin,
                                          const PemoRcvTime* end, PemoRcvTime first, uint32_t* request);
    virtual int32_t XAsyncLoadRecordingSet(int32_t id, const RecordingSetDescriptor* set, uint32_t* request);
    virtual int32_t XAsyncLoadRecordingSetAt(int32_t id, const RecordingSetDescriptor* set, PemoRcvTime first,
                                             uint32_t* request);
    virtual int32_t XAsyncDisconnectDisplay(int32_t id, uint32_t* request);
    virtual int32_t XAsyncRecordingInfo(int32_t id, const char* file, const PemoRcvTime* begin,
                                        const PemoRcvTime* end, uint32_t* request);
    virtual int32_t XAsyncTestPassword(int32_t id, const char* file, const char* password, uint32_t* request);

private:
    struct Binding
    {
        std::atomic<void*> address{nullptr};
        std::atomic<const char*> shortName{nullptr}; // set by a lazy look-up
    };
    // The slot's address, looked up again when it is still null.
    void* Resolve(int slot);

    Binding m_bindings[kPemoEntryPointCount];
};

// Looks up PemoRcvCreateReceiver on `module` and calls it; a wrapper on the
// returned handle, or none when the entry point is missing or returns 0.
std::unique_ptr<CPemoReceiver> CreatePemoReceiver(void* module, const uint32_t* record, uint32_t version,
                                                  PemoLogCallback logCb);

// The log callback given to the library: hands its four values unchanged to
// the application log hub's line builder when the application log is the
// hub; does nothing otherwise. Any thread, possibly under the library's
// locks: it never calls the library.
extern "C" void ReceiverLogCallback(uint32_t kind, uint32_t level, const char* tag, const char* text);
