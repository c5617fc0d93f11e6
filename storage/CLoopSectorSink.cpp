// Sector sink of the Matroska writer over a loop's write path.
#include "storage/CLoopSectorSink.h"

int CLoopSectorSink::GetSectorSize()
{
    return static_cast<int>(m_fileSystem->GetSectorSize());
}

int CLoopSectorSink::WriteSector(const uint8_t* sector, int64_t fileTime)
{
    return m_fileSystem->WriteSector(sector, static_cast<uint64_t>(fileTime));
}

void CLoopSectorSink::FlushCache()
{
    m_fileSystem->GetSectorRefCache().Flush(false);
}
