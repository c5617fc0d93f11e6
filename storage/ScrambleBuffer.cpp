// The loop store scrambles sectors with the same table and routine as the
// ".rec" image payloads; there is one copy of that stored format, in media.
#include "storage/ScrambleBuffer.h"

#include "media/RecPayloadCipher.h"

static_assert(kScrambleTableBytes == kRecScrambleTableBytes, "one scramble table serves loops and images");

uint8_t ScrambleTableByte(size_t k)
{
    return RecScrambleTableByte(k);
}

int ScrambleBuffer(uint32_t key, void* buffer, size_t length)
{
    RecScramble(key, buffer, length);
    return static_cast<int>(length % 4);
}
