// The checks every reader of an open loop starts with.
#include "storage/COpenFileBase.h"

#include "base/LCTime.h"
#include "storage/CMetaFileSystem2.h"
#include "storage/StorageErrors.h"

// Tests the id before the running state, so an unknown id is reported first, and turns a reader's
// age limit in seconds into a cut-off file time.
int COpenFileBase::CheckValid(bool checkId)
{
    if (checkId && m_fileSystem->CheckFileId(m_id) != 0)
        return kStorageUnknownId;
    if (!m_fileSystem->IsRunning())
        return kStorageNotRunning;
    return 0;
}

int64_t COpenFileBase::AgeBound() const
{
    if (m_ageLimit == 0)
        return 0;
    return GetCurrentFileTime() - static_cast<int64_t>(m_ageLimit) * kFileTimePerSecond;
}
