// A recording's row of the catalogue (T_FILES) in memory, and the
// file system's per-recording entry.
#pragma once

#include "base/CLCReferenceCounter.h"
#include "base/SPtr.h"
#include "storage/CChainMgr2.h"

#include <cstdint>
#include <string>

class CDBRecord;

// One T_FILES row; texts are UTF-8.
struct CFileRecord
{
    std::string name;
    std::string description;
    uint32_t sectorCount = 0;
    std::string indexType;
    uint32_t expirationPeriod = 0;
    int64_t startTime = 0; // 100 ns since 1601
    int64_t endTime = 0;
    int64_t creationTime = 0;
    bool locked = false;

    // Fills the record from the current row of a T_FILES query.
    void FromRow(CDBRecord& record);
};

// One recording known to the file system: kept in the id map (by FILE_ID)
// with a second map from FILE_NAME to FILE_ID.
class CFileInfo : public CLCReferenceCounter
{
public:
    CFileInfo(const std::string& name, bool locked) : m_name(name), m_locked(locked) {}
    ~CFileInfo() override = default;

    std::string m_name;
    bool m_locked;
    int m_openCount = 0;
    SPtr<CChain2> m_chain; // null until loaded
};
