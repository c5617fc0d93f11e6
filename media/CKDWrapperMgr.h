// The binder of the recorders' picture-database client library: loads it
// from an absolute path (never by a search path), checks its interface
// version and binds its 47 entry points by name. A library lacking any of
// them is refused as a whole. Unloaded by the destructor.
//
// Threads: one user at a time (the recording reader calls it under its
// reader lock).
#pragma once

#include "media/KDWrapperApi.h"

#include <cstdint>
#include <string>

enum EKDLoadStatus : int32_t
{
    KDLoaded = 0,
    KDNotLoaded = 1,      // Load not called yet
    KDNotAbsolute = 2,    // the path is empty or relative
    KDCannotLoad = 3,     // the file cannot be loaded
    KDNoVersion = 4,      // "GetInterfaceVersion" is missing
    KDWrongVersion = 5,   // the interface version is not 7
    KDMissingEntry = 6,   // a later entry point is missing
};

const char* KDLoadStatusText(int32_t status);

constexpr int32_t kKDInterfaceVersion = 7;
constexpr int kKDEntryPoints = 47;
// The library's file name beside the program unless the setting names one.
constexpr const char* kKDLibraryName = "libKDWrapper.so";
// The T_SETTINGS2 name of the library's path.
constexpr const char* kKDLibrarySetting = "picture_db_library";

// The entry point at position 0 to 46 of the binding order; null outside.
const char* KDEntryPointName(int position);

// The library path readers use unless given another: set at start-up from
// the setting; empty means kKDLibraryName beside the program.
void SetKDLibraryPath(const std::string& path);
std::string KDLibraryPath();

class CKDWrapperMgr
{
public:
    // `libraryPath` empty: KDLibraryPath().
    explicit CKDWrapperMgr(std::string libraryPath = {});
    ~CKDWrapperMgr();
    CKDWrapperMgr(const CKDWrapperMgr&) = delete;
    CKDWrapperMgr& operator=(const CKDWrapperMgr&) = delete;

    // True when the library is loaded with every entry point; a second
    // call after success does nothing.
    bool Load();
    void Unload();
    bool IsLoaded() const { return m_status == KDLoaded; }
    int32_t Status() const { return m_status; }
    // The first missing entry point; empty when none.
    const std::string& Missing() const { return m_missing; }
    const std::string& LibraryPath() const { return m_path; }

    // Bound entry points (null unless loaded).
    KDGetInterfaceVersionFn GetInterfaceVersion = nullptr;
    KDDBConnectFileFn KDDB_ConnectFile = nullptr;
    KDDBDisconnectFn KDDB_Disconnect = nullptr;
    KDDSCreateDataSetFn KDDS_CreateDataSet = nullptr;
    KDDSHandleFn KDDS_DestroyDataSet = nullptr;
    KDDSHandleFn KDDS_CloseDataSet = nullptr;
    KDDSFetchFn KDDS_FetchFirst = nullptr;
    KDDSFetchFn KDDS_FetchLast = nullptr;
    KDDSFetchFn KDDS_FetchNext = nullptr;
    KDDSFetchFn KDDS_FetchPrev = nullptr;
    KDDSGetI32Fn KDDS_GetValue_i32 = nullptr;
    KDDSGetStrFn KDDS_GetValue_str = nullptr;
    KDDSGetBlobFn KDDS_GetValue_blob = nullptr;
    KDDSGetTimeFn KDDS_GetValue_time = nullptr;
    KDDSIsEmptyFn KDDS_IsEmpty = nullptr;
    KDDSQueryFn KDDS_Query = nullptr;
    KDDSSetStepWidthFn KDDS_SetStepWidth = nullptr;
    KDDCIDecompressImageFn KDDCI_DecompressImage = nullptr;
    KDDCIInitFn KDDCI_Init = nullptr;
    KDDCIDoneFn KDDCI_Done = nullptr;
    KDDBTimeAsSysTimeFn KD_DBTimeAsSysTime = nullptr;

private:
    void ClearEntries();

    std::string m_path;
    void* m_module = nullptr;
    int32_t m_status = KDNotLoaded;
    std::string m_missing;
    // Every entry point in binding order, the ones never called included.
    void* m_entries[kKDEntryPoints] = {};
};
