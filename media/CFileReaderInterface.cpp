// libebml's stream operations mapped onto the reader's own.
#include "media/CFileReaderInterface.h"

#include <algorithm>
#include <limits>

::uint32 CFileReaderInterface::read(void* buffer, size_t size)
{
    // A size above 4294967295 is capped before the cast, which would otherwise wrap: 4294967296
    // would become a read of 0 bytes.
    size_t n = std::min<size_t>(size, std::numeric_limits<uint32_t>::max());
    return Read(buffer, static_cast<uint32_t>(n));
}

void CFileReaderInterface::setFilePointer(::int64 offset, libebml::seek_mode mode)
{
    // seek_beginning and every other mode become origin 0.
    int origin = mode == libebml::seek_current ? 1 : mode == libebml::seek_end ? 2 : 0;
    Seek(offset, origin);
}

size_t CFileReaderInterface::write(const void*, size_t)
{
    // Zero bytes accepted is how the refusal reaches the caller.
    return 0;
}

::uint64 CFileReaderInterface::getFilePointer()
{
    return static_cast<::uint64>(GetPosition());
}

void CFileReaderInterface::close()
{
    Close();
}
