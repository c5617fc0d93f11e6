// The audit data of a recording or a snapshot: the trail embedded in the
// file (JPEG snapshots, Matroska recordings) or else the rows the recorder
// keeps about it in its audit database beside the recordings. Results are
// cached per path for the reader's lifetime; failures are not cached.
//
// Threads: any; GetAuditData holds the reader's lock for the whole read, so
// the main window's viewer and its tag page (which reads on a worker) share
// one reader and one cache. A wrapper handed out is never changed again.
#pragma once

#include "audit/XAuditTrail.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class CDBLocalLink;

// The audit data together with the two fingerprints shown to the
// operator; both stay empty when the data comes from a database.
class CXAuditDataWrapper : public XAuditData
{
public:
    std::string m_videoFingerprint;
    std::string m_finalFingerprint;
};

// Reads the trail of a signed Matroska recording: its XML text and the
// fingerprints of its last and final signatures (the recording reader's
// ReadMkvAuditTrail has this form). 0 or 4 with a text: a trail was found.
using MkvTrailReadFn = int (*)(const std::string& utf8Path, std::string& auditTrail,
                               std::string* lastFingerprint, std::string* finalFingerprint);

class CAuditTrailReader
{
public:
    enum Result
    {
        Found = 0,
        NoDatabase = 1, // no audit database on the way up from the file
        NoFileData = 2, // the database holds no row for the file
    };

    // `mkvReader` reads embedded Matroska trails; without one, Matroska
    // recordings are looked up in the database only.
    explicit CAuditTrailReader(MkvTrailReadFn mkvReader = nullptr);
    virtual ~CAuditTrailReader();
    CAuditTrailReader(const CAuditTrailReader&) = delete;
    CAuditTrailReader& operator=(const CAuditTrailReader&) = delete;

    // A Result; on Found `out` is the reader's own wrapper, valid while the
    // reader lives. `path` is UTF-8.
    int GetAuditData(const std::string& path, CXAuditDataWrapper*& out);

    // 0 found, 1 not found.
    int ReadFromRecordingFile(const std::string& path, CXAuditDataWrapper& wrapper);
    // A Result.
    int ReadFromDatabase(const std::string& path, CXAuditDataWrapper& wrapper);

    // Looks for the database named `dbName` in the file's folder and then
    // in each folder above it, without touching the current directory.
    // On success `link` is open read-only and `relativeName` is the file's
    // name relative to the database's folder, joined by backslashes as the
    // recorder stores it.
    static bool FindDatabase(const std::string& path, const char* dbName, CDBLocalLink& link,
                             std::string& relativeName);

    // The database names, tried in this order.
    static constexpr const char* kDatabaseNames[2] = {"ActivityLog.dat", "AuditTrail.db"};

private:
    MkvTrailReadFn m_mkvReader;
    std::mutex m_lock; // guards m_cache
    std::map<std::string, std::unique_ptr<CXAuditDataWrapper>> m_cache;
};
