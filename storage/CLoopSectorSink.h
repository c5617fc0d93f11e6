// The loop side of the Matroska writer's byte-stream adapter: the sector
// sink that CLoopSectorWriter fills, appending each full sector to a loop
// through its write path with the time the writer gives it.
#pragma once

#include "base/SPtr.h"
#include "media/LoopByteStream.h"
#include "storage/CMetaFileSystem2.h"

class CLoopSectorSink final : public LoopSectorSinkIfc
{
public:
    // Holds the file system for as long as the sink lives.
    explicit CLoopSectorSink(const SPtr<CMetaFileSystem2>& fileSystem) : m_fileSystem(fileSystem) {}

    // The loop's sector size; 0 while it is not running.
    int GetSectorSize() override;
    // CMetaFileSystem2::WriteSector's result, unchanged.
    int WriteSector(const uint8_t* sector, int64_t fileTime) override;
    // Writes back the sector-reference cache.
    void FlushCache() override;

private:
    SPtr<CMetaFileSystem2> m_fileSystem;
};
