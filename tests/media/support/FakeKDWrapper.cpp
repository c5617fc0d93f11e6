// A stand-in for the picture-database client library, built for the tests
// only: every entry point exists and answers as an empty library would.
// Variants (FAKE_VARIANT): 1 every entry point, interface 7; 2 interface
// 6; 3 without "GetInterfaceVersion"; 4 without "KdErrCode_Selections"
// (the last one bound); 5 without "KDDS_Query".
#include <cstdint>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#define FAKE_ENTRY(name)                                                                                     \
    FAKE_EXPORT int32_t name(void) { return 0; }

#if FAKE_VARIANT != 3
FAKE_EXPORT int32_t GetInterfaceVersion(void)
{
    return FAKE_VARIANT == 2 ? 6 : 7;
}
#endif

FAKE_ENTRY(KDAPI_IsValid)
FAKE_ENTRY(KDAPI_SetFailure)
FAKE_ENTRY(KDDB_Connect)
FAKE_ENTRY(KDDB_ConnectFile)
FAKE_ENTRY(KDDB_Disconnect)
FAKE_ENTRY(KDDB_IsConnected)
FAKE_ENTRY(KDDB_Reconnect)
FAKE_ENTRY(KDDS_CreateDataSet)
FAKE_ENTRY(KDDS_DestroyDataSet)
FAKE_ENTRY(KDDS_CloseDataSet)
FAKE_ENTRY(KDDS_Eod)
FAKE_ENTRY(KDDS_FetchFirst)
FAKE_ENTRY(KDDS_FetchLast)
FAKE_ENTRY(KDDS_FetchNewest)
FAKE_ENTRY(KDDS_FetchNewestEx)
FAKE_ENTRY(KDDS_FetchNext)
FAKE_ENTRY(KDDS_FetchNextEx)
FAKE_ENTRY(KDDS_FetchPrev)
FAKE_ENTRY(KDDS_FetchPrevEx)
FAKE_ENTRY(KDDS_GetValue_i64)
FAKE_ENTRY(KDDS_GetValue_i32)
FAKE_ENTRY(KDDS_GetValue_str)
FAKE_ENTRY(KDDS_GetValue_blob)
FAKE_ENTRY(KDDS_GetValue_time)
FAKE_ENTRY(KDDS_IsEmpty)
FAKE_ENTRY(KDDS_IsValid)
#if FAKE_VARIANT != 5
FAKE_ENTRY(KDDS_Query)
#endif
FAKE_ENTRY(KDDS_SetStepWidth)
FAKE_ENTRY(KDDS_LocateWhere)
FAKE_ENTRY(KDDS_SetOptions)
FAKE_ENTRY(KDDCI_DecompressImage)
FAKE_ENTRY(KDDCI_Init)
FAKE_ENTRY(KDDCI_Done)
FAKE_ENTRY(KD_SQLDateTimeStr)
FAKE_ENTRY(KD_DBTimeAsSysTime)
FAKE_ENTRY(KDDS_AbortOperation)
FAKE_ENTRY(KDDS_Bod)
FAKE_ENTRY(KDBW_InitBackup)
FAKE_ENTRY(KDBW_DestroyBackup)
FAKE_ENTRY(KDBW_StoreDataSet)
FAKE_ENTRY(KDBW_AbortBackup)
FAKE_ENTRY(KDBW_SetCallback)
FAKE_ENTRY(KD_NativeTimeAsFileTime)
FAKE_ENTRY(KDDB_GetDatabaseInfo)
FAKE_ENTRY(KDDB_GetServerInfo)
#if FAKE_VARIANT != 4
FAKE_ENTRY(KdErrCode_Selections)
#endif
