// A test file layer for SQLite that lets the store's fault counter
// (CStoreFaults) fail the reads, writes, syncs and deletions of database
// and journal files, so that one count covers every file of a loop: the
// sector store, its control files and its catalogues. Installed as the
// default file layer for the life of the object; it forwards everything
// else to the layer that was the default before, except that syncs are
// only counted.
#pragma once

#include "storage/CStoreFile.h"

#include <sqlite3.h>

#include <cstring>

class FaultVfs
{
public:
    FaultVfs()
    {
        sqlite3_initialize();
        Inner() = sqlite3_vfs_find(nullptr);
        std::memset(&m_vfs, 0, sizeof m_vfs);
        m_vfs.iVersion = 1;
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + Inner()->szOsFile;
        m_vfs.mxPathname = Inner()->mxPathname;
        m_vfs.zName = "qb_fault_vfs";
        m_vfs.xOpen = &Open;
        m_vfs.xDelete = &Delete;
        m_vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out)
        { return Inner()->xAccess(Inner(), name, flags, out); };
        m_vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out)
        { return Inner()->xFullPathname(Inner(), name, size, out); };
        m_vfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return Inner()->xDlOpen(Inner(), name); };
        m_vfs.xDlError = [](sqlite3_vfs*, int size, char* out) { Inner()->xDlError(Inner(), size, out); };
        m_vfs.xDlSym = [](sqlite3_vfs*, void* handle, const char* symbol)
        { return Inner()->xDlSym(Inner(), handle, symbol); };
        m_vfs.xDlClose = [](sqlite3_vfs*, void* handle) { Inner()->xDlClose(Inner(), handle); };
        m_vfs.xRandomness = [](sqlite3_vfs*, int size, char* out) { return Inner()->xRandomness(Inner(), size, out); };
        m_vfs.xSleep = [](sqlite3_vfs*, int us) { return Inner()->xSleep(Inner(), us); };
        m_vfs.xCurrentTime = [](sqlite3_vfs*, double* out) { return Inner()->xCurrentTime(Inner(), out); };
        m_vfs.xGetLastError = [](sqlite3_vfs*, int size, char* out)
        { return Inner()->xGetLastError(Inner(), size, out); };
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~FaultVfs()
    {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(Inner(), 1);
    }
    FaultVfs(const FaultVfs&) = delete;
    FaultVfs& operator=(const FaultVfs&) = delete;

private:
    struct File
    {
        sqlite3_file base;
        sqlite3_file* inner; // lies right after this struct
    };

    static sqlite3_vfs*& Inner()
    {
        static sqlite3_vfs* inner = nullptr;
        return inner;
    }
    static sqlite3_file* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner; }

    static const sqlite3_io_methods* Methods()
    {
        static const sqlite3_io_methods methods = [] {
            sqlite3_io_methods m;
            std::memset(&m, 0, sizeof m);
            m.iVersion = 1;
            m.xClose = [](sqlite3_file* f)
            {
                sqlite3_file* inner = Of(f);
                return inner->pMethods ? inner->pMethods->xClose(inner) : SQLITE_OK;
            };
            m.xRead = [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset)
            {
                if (CStoreFaults::ShouldFail(CStoreFaults::kRead))
                    return SQLITE_IOERR_READ;
                return Of(f)->pMethods->xRead(Of(f), out, amount, offset);
            };
            m.xWrite = [](sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset)
            {
                if (CStoreFaults::ShouldFail(CStoreFaults::kWrite))
                    return SQLITE_IOERR_WRITE;
                return Of(f)->pMethods->xWrite(Of(f), in, amount, offset);
            };
            m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size)
            {
                if (CStoreFaults::ShouldFail(CStoreFaults::kWrite))
                    return SQLITE_IOERR_TRUNCATE;
                return Of(f)->pMethods->xTruncate(Of(f), size);
            };
            m.xSync = [](sqlite3_file* f, int flags)
            {
                // Counted and failed like any other, but never done: the
                // tests examine failing calls, not a loss of power, and a
                // real sync per step would make them slow.
                (void)f;
                (void)flags;
                return CStoreFaults::ShouldFail(CStoreFaults::kSync) ? SQLITE_IOERR_FSYNC : SQLITE_OK;
            };
            m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return Of(f)->pMethods->xFileSize(Of(f), size); };
            m.xLock = [](sqlite3_file* f, int level) { return Of(f)->pMethods->xLock(Of(f), level); };
            m.xUnlock = [](sqlite3_file* f, int level) { return Of(f)->pMethods->xUnlock(Of(f), level); };
            m.xCheckReservedLock = [](sqlite3_file* f, int* out)
            { return Of(f)->pMethods->xCheckReservedLock(Of(f), out); };
            m.xFileControl = [](sqlite3_file* f, int op, void* arg)
            { return Of(f)->pMethods->xFileControl(Of(f), op, arg); };
            m.xSectorSize = [](sqlite3_file* f) { return Of(f)->pMethods->xSectorSize(Of(f)); };
            m.xDeviceCharacteristics = [](sqlite3_file* f) { return Of(f)->pMethods->xDeviceCharacteristics(Of(f)); };
            return m;
        }();
        return &methods;
    }

    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
    {
        File* file = reinterpret_cast<File*>(f);
        file->inner = reinterpret_cast<sqlite3_file*>(file + 1);
        std::memset(file->inner, 0, static_cast<size_t>(Inner()->szOsFile));
        const int rc = Inner()->xOpen(Inner(), name, file->inner, flags, outFlags);
        file->base.pMethods = file->inner->pMethods ? Methods() : nullptr;
        return rc;
    }

    static int Delete(sqlite3_vfs*, const char* name, int syncDir)
    {
        if (CStoreFaults::ShouldFail(CStoreFaults::kWrite))
            return SQLITE_IOERR_DELETE;
        return Inner()->xDelete(Inner(), name, syncDir);
    }

    sqlite3_vfs m_vfs;
};
