// The receiver library wrapper: binding by name and one forwarding operation
// per entry point.
#include "playback/CPemoReceiver.h"

#include "base/CLCLogApp.h"
#include "base/CLCLogger.h"
#include "receiver/include/PemoEntryPoints.h"

#include <dlfcn.h>

#include <iterator>
#include <string>

// Calls the entry point of slot `name` with the given arguments, or answers
// `fallback` when the module lacks it. The pointer type comes from the
// library's own declaration, so a wrong argument list does not compile.
#define QB_PEMO_CALL(name, fallback, ...)                                                                    \
    auto fn = reinterpret_cast<decltype(&PemoRcv##name)>(Resolve(kSlot##name));                           \
    return fn ? fn(__VA_ARGS__) : (fallback)

// Calls the extension `name` (looked up by name), or answers
// kPemoRcvNotBound when the module lacks it.
#define QB_PEMO_X_CALL(name, ...)                                                                            \
    auto fn = m_module != nullptr ? reinterpret_cast<decltype(&PemoRcv##name)>(dlsym(m_module, "PemoRcv" #name)) \
                                  : nullptr;                                                                 \
    return fn ? fn(__VA_ARGS__) : kPemoRcvNotBound

namespace
{
// The entry-point list is a macro that applies its argument to each name in turn. Here it turns
// each name into a string; below, the same list makes the slot numbers. Both come from one list in
// one order, so kNames[kSlotSetZoom] is "SetZoom", and a name added to the list appears in both
// places at once.
#define QB_PEMO_NAME(name) #name,
const char* const kNames[] = {QB_PEMO_ENTRY_POINTS(QB_PEMO_NAME)};
#undef QB_PEMO_NAME
// Ties the length of the list to the constant in the header. The binding array and the loops over
// slots are sized by that constant, so a name added without raising it stops the build here
// instead of leaving a slot without storage.
static_assert(std::size(kNames) == kPemoEntryPointCount);

// The enumerators count up from 0, so a slot number indexes both kNames and the binding array
// directly.
enum Slot
{
// QB_PEMO_CALL pastes the same kSlot prefix onto its name argument, so an operation for a name
// that is not in the list does not compile.
#define QB_PEMO_SLOT(name) kSlot##name,
    QB_PEMO_ENTRY_POINTS(QB_PEMO_SLOT)
#undef QB_PEMO_SLOT
};
} // namespace

namespace
{
// Address of a slot's entry point in the module, or null when there is no module or it lacks the
// symbol. The slot is not range-checked: callers pass an enumerator or a loop index below
// kPemoEntryPointCount.
void* LookUp(void* module, int slot)
{
    // With glibc a null handle equals RTLD_DEFAULT, and dlsym would then search the whole program
    // instead of one module. Without this test a wrapper without a library could bind to an
    // unrelated symbol of the same name.
    if (module == nullptr)
        return nullptr;
    // Puts the prefix back that the list leaves out: the slot named "SetZoom" is looked up as
    // "PemoRcvSetZoom".
    const std::string full = std::string("PemoRcv") + kNames[slot];
    return dlsym(module, full.c_str());
}
} // namespace

// The pointer refers to a string literal, so it stays valid for the whole run and must not be
// freed. A slot outside the table, such as -1 or 70, gives an empty string and never null.
const char* PemoEntryPointName(int slot)
{
    return slot >= 0 && slot < kPemoEntryPointCount ? kNames[slot] : "";
}

// Only looks symbols up; it calls nothing in the module and binds nothing. A null module finds no
// address for any slot, so the result then lists every name.
std::vector<std::string> MissingPemoEntryPoints(void* module)
{
    std::vector<std::string> missing;
    for (int slot = 0; slot < kPemoEntryPointCount; ++slot)
        if (LookUp(module, slot) == nullptr)
            missing.emplace_back(kNames[slot]);
    return missing;
}

// The delete function is looked up here and kept in the base class because the binding table
// belongs to CPemoReceiver and is already destroyed when the base destructor runs. The look-up
// uses the constructor's argument, and a module without the symbol leaves the pointer null.
CPemoBasicWrap::CPemoBasicWrap(void* module, PemoRcvHandle handle)
    : m_module(module), m_handle(handle),
      m_deleteReceiver(reinterpret_cast<decltype(&PemoRcvDeleteReceiver)>(LookUp(module, kSlotDeleteReceiver)))
{
}

CPemoBasicWrap::~CPemoBasicWrap()
{
    // A zero handle means that there is no receiver object, and a null pointer that the module
    // cannot delete one; either way nothing is called. The pointer leads into the module's code,
    // so the module must still be open at this point.
    if (m_deleteReceiver != nullptr && m_handle != 0)
        m_deleteReceiver(m_handle);
}

// Fills the whole table once, so that later calls normally need just an atomic load. No short
// names are recorded here: after construction BoundName is empty even for slots that IsBound
// reports as bound.
CPemoReceiver::CPemoReceiver(void* module, PemoRcvHandle handle) : CPemoBasicWrap(module, handle)
{
    // Relaxed stores are enough because no other thread can see the object while it is being
    // constructed. Whoever hands the finished wrapper to another thread provides the ordering.
    for (int slot = 0; slot < kPemoEntryPointCount; ++slot)
        m_bindings[slot].address.store(LookUp(module, slot), std::memory_order_relaxed);
}

// Has no work of its own: the receiver object is deleted by the base class destructor, which runs
// after this one.
CPemoReceiver::~CPemoReceiver() = default;

// This setter is not in the entry-point list, so it has no slot and is looked up afresh at each
// call. It takes no receiver handle, so it can also be called on a wrapper whose handle is 0.
int32_t CPemoReceiver::SetPictureDbLibrary(const std::string& path)
{
    auto set = m_module ? reinterpret_cast<decltype(&PemoRcvXSetPictureDbLibrary)>(
                              dlsym(m_module, "PemoRcvXSetPictureDbLibrary"))
                        : nullptr;
    // Covers both a null module and a module that lacks the symbol. The result is the same number
    // as kPemoRcvNotBound, with a warning in the log.
    if (set == nullptr)
    {
        AppLog().Log(LogLevel::Warning, "The receiver library cannot be told the picture-database library");
        return 7;
    }
    const int32_t rc = set(path.c_str());
    // A refusal is logged and still returned, so the caller gets the library's own code and
    // decides whether to go on.
    if (rc != 0)
        AppLog().Log(LogLevel::Warning, "The receiver library refused the picture-database library %s (%d)",
                     path.c_str(), rc);
    return rc;
}

// Returns a copy. An empty result means either that the slot is out of range or that Resolve has
// not yet had to look it up.
std::string CPemoReceiver::BoundName(int slot) const
{
    if (slot < 0 || slot >= kPemoEntryPointCount)
        return {};
    // The acquire load pairs with the release store in Resolve, which may run on another thread.
    const char* name = m_bindings[slot].shortName.load(std::memory_order_acquire);
    return name != nullptr ? name : "";
}

// Reports the present state without starting a look-up. An unbound slot with a recorded name was
// looked up again at a call and not found then; a bound slot with a name was found by such a late
// look-up.
bool CPemoReceiver::IsBound(int slot) const
{
    return slot >= 0 && slot < kPemoEntryPointCount &&
           m_bindings[slot].address.load(std::memory_order_acquire) != nullptr;
}

// Every QB_PEMO_CALL operation gets its function pointer here. The slot is used as an index
// without a check, which holds because the macro passes an enumerator.
void* CPemoReceiver::Resolve(int slot)
{
    Binding& binding = m_bindings[slot];
    void* address = binding.address.load(std::memory_order_acquire);
    if (address != nullptr)
        return address;
    // Reached only while the slot is empty, and repeated at each call until the symbol is found.
    // Two threads may do this at the same time without a lock, since both get the same address
    // from the same module.
    address = LookUp(m_module, slot);
    // Recorded even when the look-up failed, and before the address is stored: a thread that sees
    // an address found here also sees the name.
    binding.shortName.store(kNames[slot], std::memory_order_release);
    // A failed look-up stores nothing, so it cannot wipe out an address that another thread has
    // stored in the meantime.
    if (address != nullptr)
        binding.address.store(address, std::memory_order_release);
    return address;
}


// The macro is the whole body here and in the operations below: it resolves kSlotGetVersion, casts
// the address to the type of PemoRcvGetVersion and returns the result. The fallback 7 comes back
// through the same integer as a version would, so IsBound is what tells the two apart.
int32_t CPemoReceiver::GetVersion()
{
    QB_PEMO_CALL(GetVersion, kPemoRcvNotBound);
}

// Takes no receiver handle. The key pointer is passed on without a check for null or length.
int32_t CPemoReceiver::SetGlobalKey(const uint8_t* key32)
{
    QB_PEMO_CALL(SetGlobalKey, kPemoRcvNotBound, key32);
}

// The fallback is a zero handle and not 7, because a caller would take 7 for a real receiver. The
// new handle goes to the caller alone: m_handle does not change, and this wrapper's destructor
// will not delete the new object.
PemoRcvHandle CPemoReceiver::CreateReceiver(const uint32_t* record, uint32_t version, PemoLogCallback logCb)
{
    QB_PEMO_CALL(CreateReceiver, PemoRcvHandle{0}, record, version, logCb);
}

int32_t CPemoReceiver::DeleteReceiver()
{
    QB_PEMO_CALL(DeleteReceiver, kPemoRcvNotBound, m_handle);
}

// The wrapper puts its own handle in front of the caller's arguments, as most operations here do.
// Neither the id nor the descriptor is checked.
int32_t CPemoReceiver::ConnectDisplay(int32_t id, const void* descriptor, uint32_t flags)
{
    QB_PEMO_CALL(ConnectDisplay, kPemoRcvNotBound, m_handle, id, descriptor, flags);
}

int32_t CPemoReceiver::DisconnectDisplay(int32_t id)
{
    QB_PEMO_CALL(DisconnectDisplay, kPemoRcvNotBound, m_handle, id);
}

// When the entry point is missing nothing writes to the status structure, so its contents count
// only after the result has been checked. The same goes for the other operations with output
// pointers.
int32_t CPemoReceiver::GetStatus(int32_t id, ReceiverStatus* status)
{
    QB_PEMO_CALL(GetStatus, kPemoRcvNotBound, m_handle, id, status);
}

int32_t CPemoReceiver::SetOverlayText(int32_t id, uint32_t reserved, const char* list, uint32_t length)
{
    QB_PEMO_CALL(SetOverlayText, kPemoRcvNotBound, m_handle, id, reserved, list, length);
}

int32_t CPemoReceiver::AddDisplay(int32_t id, const void* target)
{
    QB_PEMO_CALL(AddDisplay, kPemoRcvNotBound, m_handle, id, target);
}

int32_t CPemoReceiver::DelDisplay(int32_t id)
{
    QB_PEMO_CALL(DelDisplay, kPemoRcvNotBound, m_handle, id);
}

int32_t CPemoReceiver::RegisterFeedback(int32_t id, const void* target)
{
    QB_PEMO_CALL(RegisterFeedback, kPemoRcvNotBound, m_handle, id, target);
}

int32_t CPemoReceiver::RegisterFeedbackEx(int32_t id, const uint32_t* messages)
{
    QB_PEMO_CALL(RegisterFeedbackEx, kPemoRcvNotBound, m_handle, id, messages);
}

int32_t CPemoReceiver::UnregisterFeedback(int32_t id, const void* target)
{
    QB_PEMO_CALL(UnregisterFeedback, kPemoRcvNotBound, m_handle, id, target);
}

int32_t CPemoReceiver::UnregisterFeedbackEx(int32_t id, const uint32_t* messages)
{
    QB_PEMO_CALL(UnregisterFeedbackEx, kPemoRcvNotBound, m_handle, id, messages);
}

// The result is passed on as it is, so a 7 from a missing entry point looks like any other number
// the library might return.
int32_t CPemoReceiver::GetCurrentXMLPort()
{
    QB_PEMO_CALL(GetCurrentXMLPort, kPemoRcvNotBound, m_handle);
}

int32_t CPemoReceiver::SetCLIPort(uint32_t port)
{
    QB_PEMO_CALL(SetCLIPort, kPemoRcvNotBound, m_handle, port);
}

int32_t CPemoReceiver::PrepareConnect(int32_t id, const void* descriptor)
{
    QB_PEMO_CALL(PrepareConnect, kPemoRcvNotBound, m_handle, id, descriptor);
}

int32_t CPemoReceiver::FinalizeConnect(int32_t id, const void* descriptor, uint32_t flags)
{
    QB_PEMO_CALL(FinalizeConnect, kPemoRcvNotBound, m_handle, id, descriptor, flags);
}

int32_t CPemoReceiver::SetXMLPort(uint32_t port)
{
    QB_PEMO_CALL(SetXMLPort, kPemoRcvNotBound, m_handle, port);
}

int32_t CPemoReceiver::GetOptFlags(int32_t id, uint32_t* flags, uint32_t* mask)
{
    QB_PEMO_CALL(GetOptFlags, kPemoRcvNotBound, m_handle, id, flags, mask);
}

int32_t CPemoReceiver::SetOptFlags(int32_t id, uint32_t flags)
{
    QB_PEMO_CALL(SetOptFlags, kPemoRcvNotBound, m_handle, id, flags);
}

// The size comes before the buffer, and the wrapper does not compare the two: the caller must pass
// the size that belongs to its buffer.
int32_t CPemoReceiver::GetSnapshot(int32_t id, int32_t size, void* buffer, int32_t format)
{
    QB_PEMO_CALL(GetSnapshot, kPemoRcvNotBound, m_handle, id, size, buffer, format);
}

// The wrapper keeps neither the callback nor the user pointer. How long they must stay valid is a
// matter between the caller and the library, and destroying the wrapper does not unregister them
// separately.
int32_t CPemoReceiver::SetPostProcessFunc(int32_t id, PemoMotionCallback cb, void* user)
{
    QB_PEMO_CALL(SetPostProcessFunc, kPemoRcvNotBound, m_handle, id, cb, user);
}

int32_t CPemoReceiver::SetOvlDrawCallback(int32_t id, PemoOverlayCallback cb, void* user)
{
    QB_PEMO_CALL(SetOvlDrawCallback, kPemoRcvNotBound, m_handle, id, cb, user);
}

int32_t CPemoReceiver::FindConnectedDisplay(const char* file)
{
    QB_PEMO_CALL(FindConnectedDisplay, kPemoRcvNotBound, m_handle, file);
}

int32_t CPemoReceiver::QueryIOInterface(int32_t id, void** out)
{
    QB_PEMO_CALL(QueryIOInterface, kPemoRcvNotBound, m_handle, id, out);
}

int32_t CPemoReceiver::DisplayIO(int32_t id, uint32_t code, void* data, uint32_t size)
{
    QB_PEMO_CALL(DisplayIO, kPemoRcvNotBound, m_handle, id, code, data, size);
}

int32_t CPemoReceiver::SetZoom(int32_t id, double zoom, int32_t offX, int32_t offY)
{
    QB_PEMO_CALL(SetZoom, kPemoRcvNotBound, m_handle, id, zoom, offX, offY);
}

// The time range is passed by value here, while GetRecordingInfo and LoadRecording take pointers
// to their times. The progress argument is an untyped pointer, so the compiler cannot check the
// function behind it; ExtractFileEx takes a typed callback.
int32_t CPemoReceiver::ExtractFile(const char* input, const char* output, PemoRcvTime start, PemoRcvTime end, const char* password, void* progress, void* ctx)
{
    QB_PEMO_CALL(ExtractFile, kPemoRcvNotBound, m_handle, input, output, start, end, password, progress, ctx);
}

int32_t CPemoReceiver::SetRecMaterialPassword(const char* file, const char* password)
{
    QB_PEMO_CALL(SetRecMaterialPassword, kPemoRcvNotBound, m_handle, file, password);
}

int32_t CPemoReceiver::GetRecMaterialPassword(const char* file, char* buffer, uint32_t size)
{
    QB_PEMO_CALL(GetRecMaterialPassword, kPemoRcvNotBound, m_handle, file, buffer, size);
}

// A missing entry point gives 7, which is non-zero, so a plain true-or-false test of the result
// would read it as true.
int32_t CPemoReceiver::HasRecMaterialPassword(const char* file)
{
    QB_PEMO_CALL(HasRecMaterialPassword, kPemoRcvNotBound, m_handle, file);
}

int32_t CPemoReceiver::GetRecordingInfo(const char* file, ReceiverRecordingInfo* info, const PemoRcvTime* begin, const PemoRcvTime* end, uint32_t flags)
{
    QB_PEMO_CALL(GetRecordingInfo, kPemoRcvNotBound, m_handle, file, info, begin, end, flags);
}

// Takes no display id: the sink is set for the receiver as a whole, while SetAudioStreamId below
// works per display.
int32_t CPemoReceiver::SetAudioSink(PemoAudioCallback sink)
{
    QB_PEMO_CALL(SetAudioSink, kPemoRcvNotBound, m_handle, sink);
}

int32_t CPemoReceiver::GetAudioSink(void** sink)
{
    QB_PEMO_CALL(GetAudioSink, kPemoRcvNotBound, m_handle, sink);
}

int32_t CPemoReceiver::SetAudioStreamId(int32_t id, int32_t stream)
{
    QB_PEMO_CALL(SetAudioStreamId, kPemoRcvNotBound, m_handle, id, stream);
}

int32_t CPemoReceiver::LoadRecordingSet(int32_t id, uint32_t reserved, const RecordingSetDescriptor* set)
{
    QB_PEMO_CALL(LoadRecordingSet, kPemoRcvNotBound, m_handle, id, reserved, set);
}

int32_t CPemoReceiver::LoadRecording(int32_t id, const char* file, const PemoRcvTime* begin, const PemoRcvTime* end)
{
    QB_PEMO_CALL(LoadRecording, kPemoRcvNotBound, m_handle, id, file, begin, end);
}

int32_t CPemoReceiver::ImageAbsolute(int32_t id, PemoRcvTime t)
{
    QB_PEMO_CALL(ImageAbsolute, kPemoRcvNotBound, m_handle, id, t);
}

int32_t CPemoReceiver::ImageMotion(int32_t id, int32_t mode, PemoRcvTime t)
{
    QB_PEMO_CALL(ImageMotion, kPemoRcvNotBound, m_handle, id, mode, t);
}

int32_t CPemoReceiver::JogMotion(int32_t id, int32_t speed, PemoRcvTime t)
{
    QB_PEMO_CALL(JogMotion, kPemoRcvNotBound, m_handle, id, speed, t);
}

int32_t CPemoReceiver::ImageFrame(int32_t id, int32_t direction)
{
    QB_PEMO_CALL(ImageFrame, kPemoRcvNotBound, m_handle, id, direction);
}

int32_t CPemoReceiver::SetPlaybackNotify(int32_t id, PemoNotifyCallback cb, void* user)
{
    QB_PEMO_CALL(SetPlaybackNotify, kPemoRcvNotBound, m_handle, id, cb, user);
}

int32_t CPemoReceiver::SetUnicastData(int32_t id, const void* data, uint32_t size)
{
    QB_PEMO_CALL(SetUnicastData, kPemoRcvNotBound, m_handle, id, data, size);
}

// Like GetVersion and SetGlobalKey, this call passes no receiver handle, so it does not depend on
// m_handle.
int32_t CPemoReceiver::EnableMcastSourceFilter(uint32_t enable)
{
    QB_PEMO_CALL(EnableMcastSourceFilter, kPemoRcvNotBound, enable);
}

int32_t CPemoReceiver::SetOverlayFormat(int32_t id, uint32_t reserved, const struct OverlaySettings* settings)
{
    QB_PEMO_CALL(SetOverlayFormat, kPemoRcvNotBound, m_handle, id, reserved, settings);
}

int32_t CPemoReceiver::ExtractFileEx(const FragmentJob* job, PemoProgressCallback progress, void* ctx)
{
    QB_PEMO_CALL(ExtractFileEx, kPemoRcvNotBound, m_handle, job, progress, ctx);
}

int32_t CPemoReceiver::SetVideoProcessingOptions(int32_t id, const VideoProcessingOptions* options)
{
    QB_PEMO_CALL(SetVideoProcessingOptions, kPemoRcvNotBound, m_handle, id, options);
}

int32_t CPemoReceiver::SetDisplayConfig(int32_t id, const void* config)
{
    QB_PEMO_CALL(SetDisplayConfig, kPemoRcvNotBound, m_handle, id, config);
}

int32_t CPemoReceiver::SetOverlayPictogram(int32_t id, uint32_t pictogram, const void* data)
{
    QB_PEMO_CALL(SetOverlayPictogram, kPemoRcvNotBound, m_handle, id, pictogram, data);
}

int32_t CPemoReceiver::SetOverlayBitmap(int32_t id, const void* bitmap, int32_t x, int32_t y)
{
    QB_PEMO_CALL(SetOverlayBitmap, kPemoRcvNotBound, m_handle, id, bitmap, x, y);
}

int32_t CPemoReceiver::SetSourcePublic(int32_t id, uint32_t on)
{
    QB_PEMO_CALL(SetSourcePublic, kPemoRcvNotBound, m_handle, id, on);
}

// The Async operations forward exactly as the others do: the wrapper starts no thread and waits
// for nothing. The returned value is just what the entry point answers at once.
int32_t CPemoReceiver::AsyncConnectDisplay(int32_t id, const void* descriptor, uint32_t flags)
{
    QB_PEMO_CALL(AsyncConnectDisplay, kPemoRcvNotBound, m_handle, id, descriptor, flags);
}

int32_t CPemoReceiver::AsyncDisconnectDisplay(int32_t id)
{
    QB_PEMO_CALL(AsyncDisconnectDisplay, kPemoRcvNotBound, m_handle, id);
}

int32_t CPemoReceiver::AsyncAddDisplay(int32_t id, const void* target)
{
    QB_PEMO_CALL(AsyncAddDisplay, kPemoRcvNotBound, m_handle, id, target);
}

int32_t CPemoReceiver::AsyncDelDisplay(int32_t id)
{
    QB_PEMO_CALL(AsyncDelDisplay, kPemoRcvNotBound, m_handle, id);
}

int32_t CPemoReceiver::AsyncLoadRecording(int32_t id, const char* file, const PemoRcvTime* begin, const PemoRcvTime* end)
{
    QB_PEMO_CALL(AsyncLoadRecording, kPemoRcvNotBound, m_handle, id, file, begin, end);
}

int32_t CPemoReceiver::AsyncImageMotion(int32_t id, int32_t mode, PemoRcvTime t)
{
    QB_PEMO_CALL(AsyncImageMotion, kPemoRcvNotBound, m_handle, id, mode, t);
}

int32_t CPemoReceiver::AsyncSetOverlayText(int32_t id, uint32_t reserved, const char* list, uint32_t length)
{
    QB_PEMO_CALL(AsyncSetOverlayText, kPemoRcvNotBound, m_handle, id, reserved, list, length);
}

int32_t CPemoReceiver::AsyncSetOverlayFormat(int32_t id, uint32_t reserved, const struct OverlaySettings* settings)
{
    QB_PEMO_CALL(AsyncSetOverlayFormat, kPemoRcvNotBound, m_handle, id, reserved, settings);
}

int32_t CPemoReceiver::AsyncGetOptFlags(int32_t id, uint32_t* flags, uint32_t* mask)
{
    QB_PEMO_CALL(AsyncGetOptFlags, kPemoRcvNotBound, m_handle, id, flags, mask);
}

int32_t CPemoReceiver::AsyncSetOptFlags(int32_t id, uint32_t flags)
{
    QB_PEMO_CALL(AsyncSetOptFlags, kPemoRcvNotBound, m_handle, id, flags);
}

int32_t CPemoReceiver::SetDisplayResolution(int32_t id, uint32_t resolution)
{
    QB_PEMO_CALL(SetDisplayResolution, kPemoRcvNotBound, m_handle, id, resolution);
}

int32_t CPemoReceiver::LogDiagnostics(int32_t id, uint32_t level)
{
    QB_PEMO_CALL(LogDiagnostics, kPemoRcvNotBound, m_handle, id, level);
}

int32_t CPemoReceiver::SetImagePresenter(int32_t id, const void* presenter)
{
    QB_PEMO_CALL(SetImagePresenter, kPemoRcvNotBound, m_handle, id, presenter);
}

int32_t CPemoReceiver::AddDisplayEx(int32_t id, const void* target, uint32_t kind)
{
    QB_PEMO_CALL(AddDisplayEx, kPemoRcvNotBound, m_handle, id, target, kind);
}

int32_t CPemoReceiver::SetDisplayPosition(int32_t id, const void* position)
{
    QB_PEMO_CALL(SetDisplayPosition, kPemoRcvNotBound, m_handle, id, position);
}

int32_t CPemoReceiver::GetIdentifyingMessage()
{
    QB_PEMO_CALL(GetIdentifyingMessage, kPemoRcvNotBound);
}

// The callback is an untyped pointer, so a function with the wrong signature compiles here, unlike
// in SetPlaybackNotify.
int32_t CPemoReceiver::SetVideoSyncDataCallback(int32_t id, void* cb, void* user)
{
    QB_PEMO_CALL(SetVideoSyncDataCallback, kPemoRcvNotBound, m_handle, id, cb, user);
}

int32_t CPemoReceiver::SetActiveControlMode(uint32_t mode)
{
    QB_PEMO_CALL(SetActiveControlMode, kPemoRcvNotBound, m_handle, mode);
}

// Looks the entry point up directly, since no wrapper exists yet whose CreateReceiver could be
// called. A null module, a missing entry point and a refused creation all give an empty pointer,
// and nothing is logged here to tell them apart.
std::unique_ptr<CPemoReceiver> CreatePemoReceiver(void* module, const uint32_t* record, uint32_t version,
                                                  PemoLogCallback logCb)
{
    auto create = reinterpret_cast<decltype(&PemoRcvCreateReceiver)>(LookUp(module, kSlotCreateReceiver));
    if (create == nullptr)
        return nullptr;
    const PemoRcvHandle handle = create(record, version, logCb);
    if (handle == 0)
        return nullptr;
    // From here on the wrapper owns the handle and its destructor deletes the receiver. The module
    // remains the caller's and must outlive the wrapper.
    return std::make_unique<CPemoReceiver>(module, handle);
}

extern "C" void ReceiverLogCallback(uint32_t kind, uint32_t level, const char* tag, const char* text)
{
    SPtr<CLCLogger> log = GetAppLog();
    // The engine's lines are ordinary lines tagged "LOG00" + level, which is
    // the line the hub builds itself for a level: hand over level and text.
    (void)kind;
    (void)tag;
    // The cast gives null both when there is no log and when the log is of another type, and the
    // line is then dropped. The text goes in as an argument of "%s", so a percent sign in it, as
    // in "50% done", is not read as a format. A null text becomes an empty string, because "%s"
    // must not be given null.
    if (auto* hub = dynamic_cast<CLCLogApp*>(log.Get()))
        hub->Log(static_cast<int>(level), "%s", text != nullptr ? text : "");
}

// The extensions have no slot: QB_PEMO_X_CALL joins "PemoRcv" and the name into
// "PemoRcvXAsyncLoadRecording" and calls dlsym each time. IsBound and MissingPemoEntryPoints
// therefore say nothing about them. When the symbol is missing, the request number is left
// unwritten.
int32_t CPemoReceiver::XAsyncLoadRecording(int32_t id, const char* file, const PemoRcvTime* begin,
                                           const PemoRcvTime* end, uint32_t* request)
{
    QB_PEMO_X_CALL(XAsyncLoadRecording, m_handle, id, file, begin, end, request);
}

int32_t CPemoReceiver::XAsyncLoadRecordingAt(int32_t id, const char* file, const PemoRcvTime* begin,
                                             const PemoRcvTime* end, PemoRcvTime first, uint32_t* request)
{
    QB_PEMO_X_CALL(XAsyncLoadRecordingAt, m_handle, id, file, begin, end, first, request);
}

// Unlike LoadRecordingSet, this one has no reserved argument between the id and the set.
int32_t CPemoReceiver::XAsyncLoadRecordingSet(int32_t id, const RecordingSetDescriptor* set, uint32_t* request)
{
    QB_PEMO_X_CALL(XAsyncLoadRecordingSet, m_handle, id, set, request);
}

int32_t CPemoReceiver::XAsyncLoadRecordingSetAt(int32_t id, const RecordingSetDescriptor* set,
                                                PemoRcvTime first, uint32_t* request)
{
    QB_PEMO_X_CALL(XAsyncLoadRecordingSetAt, m_handle, id, set, first, request);
}

int32_t CPemoReceiver::XAsyncDisconnectDisplay(int32_t id, uint32_t* request)
{
    QB_PEMO_X_CALL(XAsyncDisconnectDisplay, m_handle, id, request);
}

// Has no information structure to fill, unlike GetRecordingInfo: the caller gets a request number
// here, and the answer comes later through the notify callback.
int32_t CPemoReceiver::XAsyncRecordingInfo(int32_t id, const char* file, const PemoRcvTime* begin,
                                           const PemoRcvTime* end, uint32_t* request)
{
    QB_PEMO_X_CALL(XAsyncRecordingInfo, m_handle, id, file, begin, end, request);
}

// The return value concerns the request and not the password; the verdict arrives through the
// notify callback.
int32_t CPemoReceiver::XAsyncTestPassword(int32_t id, const char* file, const char* password, uint32_t* request)
{
    QB_PEMO_X_CALL(XAsyncTestPassword, m_handle, id, file, password, request);
}
