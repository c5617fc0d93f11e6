// The cancellable file layer: each file wraps a file of the system's own
// SQLite file layer (which reads and writes with pread/pwrite) and checks
// the cancel event around every transfer. Memory-mapped reads are turned
// off for these files so that every read passes the check.
#include "db/OverlappedFileLayer.h"

#include "platform/CEvent.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace
{
constexpr char kLayerName[] = "win32OVL";
// Marks a cancel event handed to a journal file object before its open.
constexpr uint32_t kCancelMagic = 0x4F564C43; // "OVLC"

struct OvlFile
{
    sqlite3_file base;
    uint32_t cancelMagic; // kCancelMagic while `cancel` is valid
    bool dead;            // a transfer was cancelled: the file is unusable
    CEvent* cancel;       // the link's cancel event, owned by the link
    sqlite3_file* inner;  // the system layer's file, right after this record
};
static_assert(sizeof(OvlFile) % 8 == 0, "the inner file must stay 8-byte aligned");

struct OvlIoMethods
{
    sqlite3_io_methods base;
    int (*setCancelEvent)(sqlite3_file* file, CEvent* event); // not known to SQLite
};

sqlite3_vfs* g_innerVfs = nullptr; // set once under g_registerLock, then read only
sqlite3_vfs g_vfs;                 // set once under g_registerLock
std::mutex g_registerLock;

OvlFile* Ovl(sqlite3_file* file)
{
    return reinterpret_cast<OvlFile*>(file);
}

bool Cancelled(const OvlFile* f)
{
    return f->cancel && f->cancel->IsSet();
}

int OvlClose(sqlite3_file* file)
{
    OvlFile* f = Ovl(file);
    int rc = SQLITE_OK;
    if (f->inner && f->inner->pMethods)
    {
        rc = f->inner->pMethods->xClose(f->inner);
        f->inner->pMethods = nullptr;
    }
    // The cancel event stays in the record: a journal reopened later by the
    // same database keeps it.
    return rc;
}

int OvlRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    OvlFile* f = Ovl(file);
    if (f->dead)
        return SQLITE_IOERR;
    if (Cancelled(f))
        return SQLITE_IOERR_READ;
    int rc = f->inner->pMethods->xRead(f->inner, buffer, amount, offset);
    if (Cancelled(f))
    {
        f->dead = true;
        return SQLITE_IOERR;
    }
    return rc;
}

int OvlWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    OvlFile* f = Ovl(file);
    if (f->dead)
        return SQLITE_IOERR;
    if (Cancelled(f))
        return SQLITE_IOERR_WRITE;
    int rc = f->inner->pMethods->xWrite(f->inner, buffer, amount, offset);
    if (Cancelled(f))
    {
        f->dead = true;
        return SQLITE_IOERR;
    }
    return rc;
}

// Every other operation passes to the inner file unless the file is dead.
#define QB_OVL_FORWARD(call)                                                                                         \
    OvlFile* f = Ovl(file);                                                                                          \
    if (f->dead)                                                                                                     \
        return SQLITE_IOERR;                                                                                         \
    return f->inner->pMethods->call

int OvlTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    QB_OVL_FORWARD(xTruncate(f->inner, size));
}
int OvlSync(sqlite3_file* file, int flags)
{
    QB_OVL_FORWARD(xSync(f->inner, flags));
}
int OvlFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    QB_OVL_FORWARD(xFileSize(f->inner, size));
}
int OvlLock(sqlite3_file* file, int lock)
{
    QB_OVL_FORWARD(xLock(f->inner, lock));
}
int OvlUnlock(sqlite3_file* file, int lock)
{
    OvlFile* f = Ovl(file);
    return f->inner->pMethods->xUnlock(f->inner, lock); // locks are always given back
}
int OvlCheckReservedLock(sqlite3_file* file, int* out)
{
    QB_OVL_FORWARD(xCheckReservedLock(f->inner, out));
}
int OvlFileControl(sqlite3_file* file, int op, void* arg)
{
    OvlFile* f = Ovl(file);
    if (op == SQLITE_FCNTL_MMAP_SIZE)
    {
        if (arg)
            *static_cast<sqlite3_int64*>(arg) = 0;
        return SQLITE_OK;
    }
    return f->inner->pMethods->xFileControl(f->inner, op, arg);
}
int OvlSectorSize(sqlite3_file* file)
{
    return Ovl(file)->inner->pMethods->xSectorSize(Ovl(file)->inner);
}
int OvlDeviceCharacteristics(sqlite3_file* file)
{
    return Ovl(file)->inner->pMethods->xDeviceCharacteristics(Ovl(file)->inner);
}
int OvlShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    QB_OVL_FORWARD(xShmMap(f->inner, region, size, extend, out));
}
int OvlShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    OvlFile* f = Ovl(file);
    if (f->dead && !(flags & SQLITE_SHM_UNLOCK))
        return SQLITE_IOERR;
    return f->inner->pMethods->xShmLock(f->inner, offset, n, flags);
}
void OvlShmBarrier(sqlite3_file* file)
{
    Ovl(file)->inner->pMethods->xShmBarrier(Ovl(file)->inner);
}
int OvlShmUnmap(sqlite3_file* file, int deleteFlag)
{
    return Ovl(file)->inner->pMethods->xShmUnmap(Ovl(file)->inner, deleteFlag);
}
int OvlFetch(sqlite3_file*, sqlite3_int64, int, void** out)
{
    *out = nullptr; // no mapped reads: they would bypass the cancel check
    return SQLITE_OK;
}
int OvlUnfetch(sqlite3_file*, sqlite3_int64, void*)
{
    return SQLITE_OK;
}
#undef QB_OVL_FORWARD

int OvlSetCancelEvent(sqlite3_file* file, CEvent* event)
{
    OvlFile* f = Ovl(file);
    f->cancel = event;
    f->cancelMagic = event ? kCancelMagic : 0;
    return 0;
}

const OvlIoMethods g_methods = {
    {3, OvlClose, OvlRead, OvlWrite, OvlTruncate, OvlSync, OvlFileSize, OvlLock, OvlUnlock, OvlCheckReservedLock,
     OvlFileControl, OvlSectorSize, OvlDeviceCharacteristics, OvlShmMap, OvlShmLock, OvlShmBarrier, OvlShmUnmap,
     OvlFetch, OvlUnfetch},
    OvlSetCancelEvent};

int OvlOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    OvlFile* f = Ovl(file);
    // A main journal keeps the event its database handed to it beforehand.
    CEvent* keep = (flags & SQLITE_OPEN_MAIN_JOURNAL) && f->cancelMagic == kCancelMagic ? f->cancel : nullptr;
    std::memset(f, 0, sizeof *f);
    f->inner = reinterpret_cast<sqlite3_file*>(f + 1);
    std::memset(f->inner, 0, static_cast<size_t>(g_innerVfs->szOsFile));
    int rc = g_innerVfs->xOpen(g_innerVfs, name, f->inner, flags, outFlags);
    if (rc != SQLITE_OK)
    {
        if (f->inner->pMethods)
            f->inner->pMethods->xClose(f->inner);
        f->base.pMethods = nullptr;
        return rc;
    }
    f->base.pMethods = &g_methods.base;
    OvlSetCancelEvent(file, keep);
    return SQLITE_OK;
}

// The layer's own operations forward to the system layer.
int OvlDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    return g_innerVfs->xDelete(g_innerVfs, name, syncDir);
}
int OvlAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return g_innerVfs->xAccess(g_innerVfs, name, flags, out);
}
int OvlFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return g_innerVfs->xFullPathname(g_innerVfs, name, size, out);
}
void* OvlDlOpen(sqlite3_vfs*, const char* name)
{
    return g_innerVfs->xDlOpen(g_innerVfs, name);
}
void OvlDlError(sqlite3_vfs*, int size, char* out)
{
    g_innerVfs->xDlError(g_innerVfs, size, out);
}
void (*OvlDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return g_innerVfs->xDlSym(g_innerVfs, handle, symbol);
}
void OvlDlClose(sqlite3_vfs*, void* handle)
{
    g_innerVfs->xDlClose(g_innerVfs, handle);
}
int OvlRandomness(sqlite3_vfs*, int size, char* out)
{
    return g_innerVfs->xRandomness(g_innerVfs, size, out);
}
int OvlSleep(sqlite3_vfs*, int us)
{
    return g_innerVfs->xSleep(g_innerVfs, us);
}
int OvlCurrentTime(sqlite3_vfs*, double* out)
{
    return g_innerVfs->xCurrentTime(g_innerVfs, out);
}
int OvlGetLastError(sqlite3_vfs*, int size, char* out)
{
    return g_innerVfs->xGetLastError ? g_innerVfs->xGetLastError(g_innerVfs, size, out) : 0;
}
} // namespace

int RegisterOverlappedFileLayer()
{
    std::scoped_lock lock(g_registerLock);
    if (sqlite3_vfs_find(kLayerName))
        return SQLITE_OK;
    int rc = sqlite3_initialize();
    if (rc != SQLITE_OK)
        return rc;
    if (!g_innerVfs)
    {
        g_innerVfs = sqlite3_vfs_find(nullptr);
        if (!g_innerVfs)
            return SQLITE_ERROR;
    }
    std::memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = 1;
    g_vfs.szOsFile = static_cast<int>(sizeof(OvlFile)) + g_innerVfs->szOsFile;
    g_vfs.mxPathname = g_innerVfs->mxPathname;
    g_vfs.zName = kLayerName;
    g_vfs.xOpen = OvlOpen;
    g_vfs.xDelete = OvlDelete;
    g_vfs.xAccess = OvlAccess;
    g_vfs.xFullPathname = OvlFullPathname;
    g_vfs.xDlOpen = OvlDlOpen;
    g_vfs.xDlError = OvlDlError;
    g_vfs.xDlSym = OvlDlSym;
    g_vfs.xDlClose = OvlDlClose;
    g_vfs.xRandomness = OvlRandomness;
    g_vfs.xSleep = OvlSleep;
    g_vfs.xCurrentTime = OvlCurrentTime;
    g_vfs.xGetLastError = OvlGetLastError;
    // Not made the default: links of the other versions keep the system layer.
    return sqlite3_vfs_register(&g_vfs, 0);
}

const char* GetOverlappedFileLayerName()
{
    return kLayerName;
}

int SetCancelEvent(sqlite3_file* file, CEvent* event)
{
    if (!file || file->pMethods != &g_methods.base)
        return -1;
    return g_methods.setCancelEvent(file, event);
}

void SetOverlappedCancelEvent(sqlite3* db, CEvent* event)
{
    sqlite3_mutex* mutex = sqlite3_db_mutex(db);
    sqlite3_mutex_enter(mutex);
    sqlite3_file* dbFile = nullptr;
    sqlite3_file* journal = nullptr;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &dbFile);
    sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal);
    if (dbFile && dbFile->pMethods == &g_methods.base)
    {
        g_methods.setCancelEvent(dbFile, event);
        // The journal is not open yet: its record is the layer's, waiting.
        if (journal && (!journal->pMethods || journal->pMethods == &g_methods.base))
            g_methods.setCancelEvent(journal, event);
    }
    sqlite3_mutex_leave(mutex);
}
