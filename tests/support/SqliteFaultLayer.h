// A fault injector under SQLite for failure-path tests: a file layer that
// forwards to the system's layer and fails the Nth read, write or sync
// (counted together, over every file SQLite opens through it), and with
// `sticky` every one after it too, as a machine that lost its disk would.
// While a CSqliteFaultLayer exists it is SQLite's default layer, so every
// connection opened without a layer name goes through it; the destructor
// makes the system's layer the default again. One at a time, on the test's
// thread.
#pragma once

#include <sqlite3.h>

#include <cstring>

class CSqliteFaultLayer
{
public:
    // failAt 0 counts without failing.
    explicit CSqliteFaultLayer(long failAt, bool sticky = false)
    {
        State& s = TheState();
        s.failAt = failAt;
        s.sticky = sticky;
        s.count = 0;
        s.failed = false;
        s.inner = sqlite3_vfs_find(nullptr);
        std::memset(&s.vfs, 0, sizeof s.vfs);
        s.vfs.iVersion = 1;
        s.vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + s.inner->szOsFile;
        s.vfs.mxPathname = s.inner->mxPathname;
        s.vfs.zName = "qb-fault";
        s.vfs.xOpen = Open;
        s.vfs.xDelete = [](sqlite3_vfs*, const char* name, int syncDir) {
            return Inner()->xDelete(Inner(), name, syncDir);
        };
        s.vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return Inner()->xAccess(Inner(), name, flags, out);
        };
        s.vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
            return Inner()->xFullPathname(Inner(), name, n, out);
        };
        s.vfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return Inner()->xDlOpen(Inner(), name); };
        s.vfs.xDlError = [](sqlite3_vfs*, int n, char* out) { Inner()->xDlError(Inner(), n, out); };
        s.vfs.xDlSym = [](sqlite3_vfs*, void* handle, const char* symbol) {
            return Inner()->xDlSym(Inner(), handle, symbol);
        };
        s.vfs.xDlClose = [](sqlite3_vfs*, void* handle) { Inner()->xDlClose(Inner(), handle); };
        s.vfs.xRandomness = [](sqlite3_vfs*, int n, char* out) { return Inner()->xRandomness(Inner(), n, out); };
        s.vfs.xSleep = [](sqlite3_vfs*, int us) { return Inner()->xSleep(Inner(), us); };
        s.vfs.xCurrentTime = [](sqlite3_vfs*, double* now) { return Inner()->xCurrentTime(Inner(), now); };
        s.vfs.xGetLastError = [](sqlite3_vfs*, int n, char* out) { return Inner()->xGetLastError(Inner(), n, out); };
        sqlite3_vfs_register(&s.vfs, 1);
    }
    ~CSqliteFaultLayer()
    {
        State& s = TheState();
        sqlite3_vfs_register(s.inner, 1);
        sqlite3_vfs_unregister(&s.vfs);
    }
    CSqliteFaultLayer(const CSqliteFaultLayer&) = delete;
    CSqliteFaultLayer& operator=(const CSqliteFaultLayer&) = delete;

    // Reads, writes and syncs seen so far, the failed ones included.
    static long Count() { return TheState().count; }
    // Whether the Nth operation came, that is, whether a fault was injected.
    static bool Failed() { return TheState().failed; }

private:
    struct FaultFile
    {
        sqlite3_file base;
        sqlite3_file* real; // the system layer's file, right behind this one
    };
    struct State
    {
        sqlite3_vfs vfs;
        sqlite3_vfs* inner = nullptr;
        sqlite3_io_methods methods;
        long failAt = 0;
        bool sticky = false;
        long count = 0;
        bool failed = false;
    };
    static State& TheState()
    {
        static State state;
        return state;
    }
    static sqlite3_vfs* Inner() { return TheState().inner; }
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

    // True when this operation is to fail.
    static bool Fault()
    {
        State& s = TheState();
        ++s.count;
        if (s.failAt <= 0 || s.count < s.failAt || (s.count > s.failAt && !s.sticky))
            return false;
        s.failed = true;
        return true;
    }

    static const sqlite3_io_methods* Methods()
    {
        sqlite3_io_methods& m = TheState().methods;
        m.iVersion = 1; // no shared memory and no mapping: rollback journals only
        m.xClose = [](sqlite3_file* f) {
            sqlite3_file* real = Real(f);
            int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
            f->pMethods = nullptr;
            return rc;
        };
        m.xRead = [](sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
            if (Fault())
                return SQLITE_IOERR_READ;
            return Real(f)->pMethods->xRead(Real(f), buffer, amount, offset);
        };
        m.xWrite = [](sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
            if (Fault())
                return SQLITE_IOERR_WRITE;
            return Real(f)->pMethods->xWrite(Real(f), buffer, amount, offset);
        };
        m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            return Real(f)->pMethods->xTruncate(Real(f), size);
        };
        m.xSync = [](sqlite3_file* f, int flags) {
            if (Fault())
                return SQLITE_IOERR_FSYNC;
            return Real(f)->pMethods->xSync(Real(f), flags);
        };
        m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
            return Real(f)->pMethods->xFileSize(Real(f), size);
        };
        m.xLock = [](sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); };
        m.xUnlock = [](sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); };
        m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
        };
        m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return Real(f)->pMethods->xFileControl(Real(f), op, arg);
        };
        m.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file* f) {
            return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
        };
        return &m;
    }

    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* fault = reinterpret_cast<FaultFile*>(file);
        fault->base.pMethods = nullptr;
        fault->real = reinterpret_cast<sqlite3_file*>(fault + 1);
        int rc = Inner()->xOpen(Inner(), name, fault->real, flags, outFlags);
        if (fault->real->pMethods)
            fault->base.pMethods = Methods();
        return rc;
    }
};
