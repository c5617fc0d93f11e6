// Validity of a sector's data record.
#include "storage/SectorRecords.h"

namespace
{
// 1951-01-01 and 2100-01-01 00:00 UTC in 100 ns units since 1601: a written
// record must carry a time whose UTC year lies strictly between 1950 and
// 2100. Comparing against the two bounds keeps validation of a whole
// "secdat.bin" cheap.
constexpr uint64_t kFirstValidTime = 110448576000000000ull;
constexpr uint64_t kFirstInvalidTime = 157469184000000000ull;
} // namespace

bool CSectorData::IsValid() const
{
    if (m_written == 0)
        return true;
    if (m_written != 1)
        return false;
    const uint64_t time = m_time;
    return time >= kFirstValidTime && time < kFirstInvalidTime;
}
