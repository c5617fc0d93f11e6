/*
 * Opens the receiver library at run time and fills one typed function pointer for each name in
 * QB_CORE_ENTRIES. The constructor loads and binds in one go; when loading fails it stops early
 * and the pointers stay null, so IsOpen has to be checked before a call. The two name lists need
 * no open library.
 */
#include "tests/receiver/support/CoreLibrary.h"

#include "receiver/include/PemoEntryPoints.h"

#include <dlfcn.h>

const std::vector<std::string>& CoreBoundNames()
{
#define QB_PEMO_NAME(name) #name,
    static const std::vector<std::string> names = {QB_PEMO_ENTRY_POINTS(QB_PEMO_NAME)};
#undef QB_PEMO_NAME
    return names;
}

const std::vector<std::string>& CoreExtensionNames()
{
    static const std::vector<std::string> names = {"XSetAudioFormat",       "XGetCounters",       "XAsyncLoadRecording",
                                                   "XAsyncLoadRecordingAt", "XAsyncDisconnectDisplay",
                                                   "XAsyncLoadRecordingSet", "XAsyncLoadRecordingSetAt",
                                                   "XAsyncRecordingInfo",    "XAsyncTestPassword",
                                                   "XSetPictureDbLibrary"};
    return names;
}

CCoreLibrary::CCoreLibrary()
{
    m_handle = dlopen(Path(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr)
        return;
// One token gives both sides: GetVersion is filled from the symbol PemoRcvGetVersion.
#define QB_RCV_ENTRY(name) name = reinterpret_cast<decltype(name)>(Symbol(#name));
    QB_CORE_ENTRIES(QB_RCV_ENTRY)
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
    // On Linux a null handle would make dlsym search the program's global scope.
    return m_handle != nullptr ? dlsym(m_handle, ("PemoRcv" + name).c_str()) : nullptr;
}

void CCoreLibrary::Close()
{
    // Nulling the handle below makes a second Close, such as the destructor's, do nothing.
    if (m_handle != nullptr)
        dlclose(m_handle);
    m_handle = nullptr;
}
