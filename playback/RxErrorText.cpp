/*
 * Serves texts and codes from one shared table, whose length must equal the header's count or the
 * build stops.
 */
#include "playback/RxErrorText.h"

#include "receiver/include/PemoResultTexts.h"

#include <iterator>

static_assert(std::size(kPemoResultTexts) == kReceiverErrorCount);

const char* GetReceiverErrorText(int32_t code)
{
    return PemoResultTextOf(code);
}

int32_t ReceiverErrorCodeAt(int index)
{
    return index >= 0 && index < kReceiverErrorCount ? kPemoResultTexts[index].code : -1;
}
