/*
 * Answers with the text that the included table gives for a result.
 */
#include "receiver/RcvResult.h"

#include "receiver/include/PemoResultTexts.h"

const char* RcvResultText(int32_t result)
{
    return PemoResultTextOf(result);
}
