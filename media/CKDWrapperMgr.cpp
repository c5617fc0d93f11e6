// The picture-database client library's binder.
#include "media/CKDWrapperMgr.h"

#include "base/CLCLogger.h"
#include "base/StringUtils.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace
{
// The order is the binding order: slot i of m_entries holds the address found for name i.
// GetInterfaceVersion must stay at position 0, because Load looks it up and calls it before it
// tries the rest. Names and kKDEntryPoints must change together: a missing name would leave a null
// pointer at the end of the table.
constexpr const char* kEntryNames[kKDEntryPoints] = {
    "GetInterfaceVersion", "KDAPI_IsValid",       "KDAPI_SetFailure",      "KDDB_Connect",
    "KDDB_ConnectFile",    "KDDB_Disconnect",     "KDDB_IsConnected",      "KDDB_Reconnect",
    "KDDS_CreateDataSet",  "KDDS_DestroyDataSet", "KDDS_CloseDataSet",     "KDDS_Eod",
    "KDDS_FetchFirst",     "KDDS_FetchLast",      "KDDS_FetchNewest",      "KDDS_FetchNewestEx",
    "KDDS_FetchNext",      "KDDS_FetchNextEx",    "KDDS_FetchPrev",        "KDDS_FetchPrevEx",
    "KDDS_GetValue_i64",   "KDDS_GetValue_i32",   "KDDS_GetValue_str",     "KDDS_GetValue_blob",
    "KDDS_GetValue_time",  "KDDS_IsEmpty",        "KDDS_IsValid",          "KDDS_Query",
    "KDDS_SetStepWidth",   "KDDS_LocateWhere",    "KDDS_SetOptions",       "KDDCI_DecompressImage",
    "KDDCI_Init",          "KDDCI_Done",          "KD_SQLDateTimeStr",     "KD_DBTimeAsSysTime",
    "KDDS_AbortOperation", "KDDS_Bod",            "KDBW_InitBackup",       "KDBW_DestroyBackup",
    "KDBW_StoreDataSet",   "KDBW_AbortBackup",    "KDBW_SetCallback",      "KD_NativeTimeAsFileTime",
    "KDDB_GetDatabaseInfo", "KDDB_GetServerInfo", "KdErrCode_Selections",
};

std::mutex s_pathLock;
std::string s_path; // guarded by s_pathLock

// Linear search by exact spelling, so "KDDB_ConnectFile" gives 4 and an unlisted name gives -1.
int Position(const char* name)
{
    for (int i = 0; i < kKDEntryPoints; ++i)
        if (std::strcmp(kEntryNames[i], name) == 0)
            return i;
    return -1;
}

// F is deduced from the member, so the address takes whatever function type the member declares.
// Nothing checks that type against the library; the name must be one listed in kEntryNames.
template <class F> void Bind(F& pointer, void* const* entries, const char* name)
{
    pointer = reinterpret_cast<F>(entries[Position(name)]);
}
} // namespace

// Returns string literals, so the result stays valid for the whole run and needs no freeing.
const char* KDLoadStatusText(int32_t status)
{
    switch (status)
    {
    case KDLoaded: return "loaded";
    case KDNotLoaded: return "not loaded";
    case KDNotAbsolute: return "the library path is not absolute";
    case KDCannotLoad: return "the library cannot be loaded";
    case KDNoVersion: return "the library has no interface version";
    case KDWrongVersion: return "the library has another interface version";
    case KDMissingEntry: return "the library lacks an entry point";
    default: return "unknown load status";
    }
}

const char* KDEntryPointName(int position)
{
    return position >= 0 && position < kKDEntryPoints ? kEntryNames[position] : nullptr;
}

void SetKDLibraryPath(const std::string& path)
{
    // Reaches only binders that have not yet settled on a path; one whose m_path is already filled
    // keeps it.
    std::scoped_lock lock(s_pathLock);
    s_path = path;
}

std::string KDLibraryPath()
{
    {
        // The copy is made under the lock, so a concurrent SetKDLibraryPath cannot change the
        // string halfway. The default below needs no lock and is built outside it.
        std::scoped_lock lock(s_pathLock);
        if (!s_path.empty())
            return s_path;
    }
    std::string folder = GetModuleFolder();
    // The separator is added only when absent: "/opt/app" and "/opt/app/" both give
    // "/opt/app/libKDWrapper.so".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + kKDLibraryName;
}

// Only stores the path; no library is touched until Load.
CKDWrapperMgr::CKDWrapperMgr(std::string libraryPath) : m_path(std::move(libraryPath)) {}

CKDWrapperMgr::~CKDWrapperMgr()
{
    Unload();
}

// Resets both the raw slots and the typed pointers made from them. A newly bound member must be
// added here too, or it would keep pointing into the library after dlclose.
void CKDWrapperMgr::ClearEntries()
{
    std::memset(m_entries, 0, sizeof(m_entries));
    GetInterfaceVersion = nullptr;
    KDDB_ConnectFile = nullptr;
    KDDB_Disconnect = nullptr;
    KDDS_CreateDataSet = nullptr;
    KDDS_DestroyDataSet = KDDS_CloseDataSet = nullptr;
    KDDS_FetchFirst = KDDS_FetchLast = KDDS_FetchNext = KDDS_FetchPrev = nullptr;
    KDDS_GetValue_i32 = nullptr;
    KDDS_GetValue_str = nullptr;
    KDDS_GetValue_blob = nullptr;
    KDDS_GetValue_time = nullptr;
    KDDS_IsEmpty = nullptr;
    KDDS_Query = nullptr;
    KDDS_SetStepWidth = nullptr;
    KDDCI_DecompressImage = nullptr;
    KDDCI_Init = KDDCI_Done = nullptr;
    KD_DBTimeAsSysTime = nullptr;
}

void CKDWrapperMgr::Unload()
{
    // The pointers go first, so none is left referring to code that dlclose may unmap.
    ClearEntries();
    if (m_module)
        ::dlclose(m_module);
    m_module = nullptr;
    m_status = KDNotLoaded;
}

bool CKDWrapperMgr::Load()
{
    // Only success is remembered; after a failure the next call starts again from the beginning.
    if (m_status == KDLoaded)
        return true;
    Unload();
    m_missing.clear();
    // The default is looked up once and kept, so this object uses the same path again after
    // Unload.
    if (m_path.empty())
        m_path = KDLibraryPath();
    // Shared exit for every failure: it closes a library opened so far and drops partly filled
    // slots, so a refused library leaves no entry behind. The status is set after that and stays
    // readable through Status. `detail` is only used during the call, which is why a temporary
    // string may be passed.
    auto fail = [this](int32_t status, const char* detail) {
        if (m_module)
            ::dlclose(m_module);
        m_module = nullptr;
        ClearEntries();
        m_status = status;
        AppLog().Log(LogLevel::Error, "KDWrapper> %s: %s%s%s", m_path.c_str(), KDLoadStatusText(status),
                     detail && *detail ? ": " : "", detail ? detail : "");
        return false;
    };
    // Never a search path: only the library the path names.
    if (m_path.empty() || m_path[0] != '/')
        return fail(KDNotAbsolute, nullptr);
    // RTLD_NOW resolves the library's own undefined functions here, so a missing dependency fails
    // the load and not some later call. RTLD_LOCAL keeps its symbols from being used to resolve
    // libraries loaded afterwards.
    m_module = ::dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_module)
        return fail(KDCannotLoad, ::dlerror());
    m_entries[0] = ::dlsym(m_module, kEntryNames[0]);
    if (!m_entries[0])
        return fail(KDNoVersion, nullptr);
    // Checked before the other names, so a library of another version is reported as such and not
    // as lacking an entry point.
    const int32_t version = reinterpret_cast<KDGetInterfaceVersionFn>(m_entries[0])();
    if (version != kKDInterfaceVersion)
        return fail(KDWrongVersion, std::to_string(version).c_str());
    // Slot 0 is already filled. The search stops at the first name not found, so m_missing holds
    // that one even if more are absent.
    for (int i = 1; i < kKDEntryPoints; ++i)
    {
        m_entries[i] = ::dlsym(m_module, kEntryNames[i]);
        if (!m_entries[i])
        {
            m_missing = kEntryNames[i];
            return fail(KDMissingEntry, kEntryNames[i]);
        }
    }
    // The typed pointers are set only once all 47 slots are filled. Just the entry points with a
    // member are bound; the others are required but stay in m_entries.
    Bind(GetInterfaceVersion, m_entries, "GetInterfaceVersion");
    Bind(KDDB_ConnectFile, m_entries, "KDDB_ConnectFile");
    Bind(KDDB_Disconnect, m_entries, "KDDB_Disconnect");
    Bind(KDDS_CreateDataSet, m_entries, "KDDS_CreateDataSet");
    Bind(KDDS_DestroyDataSet, m_entries, "KDDS_DestroyDataSet");
    Bind(KDDS_CloseDataSet, m_entries, "KDDS_CloseDataSet");
    Bind(KDDS_FetchFirst, m_entries, "KDDS_FetchFirst");
    Bind(KDDS_FetchLast, m_entries, "KDDS_FetchLast");
    Bind(KDDS_FetchNext, m_entries, "KDDS_FetchNext");
    Bind(KDDS_FetchPrev, m_entries, "KDDS_FetchPrev");
    Bind(KDDS_GetValue_i32, m_entries, "KDDS_GetValue_i32");
    Bind(KDDS_GetValue_str, m_entries, "KDDS_GetValue_str");
    Bind(KDDS_GetValue_blob, m_entries, "KDDS_GetValue_blob");
    Bind(KDDS_GetValue_time, m_entries, "KDDS_GetValue_time");
    Bind(KDDS_IsEmpty, m_entries, "KDDS_IsEmpty");
    Bind(KDDS_Query, m_entries, "KDDS_Query");
    Bind(KDDS_SetStepWidth, m_entries, "KDDS_SetStepWidth");
    Bind(KDDCI_DecompressImage, m_entries, "KDDCI_DecompressImage");
    Bind(KDDCI_Init, m_entries, "KDDCI_Init");
    Bind(KDDCI_Done, m_entries, "KDDCI_Done");
    Bind(KD_DBTimeAsSysTime, m_entries, "KD_DBTimeAsSysTime");
    m_status = KDLoaded;
    return true;
}
