// Saving and loading the header of a simple EBML image.
#include "media/RawRecordingInfo.h"

#include "base/StringUtils.h"
#include "media/EbmlElements.h"
#include "media/EbmlReader.h"

using namespace libebml;

namespace
{
// The true argument makes libebml add the child when it is missing, which is why the result is
// dereferenced without a test. T names both the element searched for and the cast, so the two
// agree.
template <typename T> T& Child(RawHeader& header)
{
    return *static_cast<T*>(header.FindFirstElt(T::ClassInfos, true));
}

// Unlike Child, this works on a const header and can give nullptr, which its callers must test.
template <typename T> const T* Find(const RawHeader& header)
{
    return EbmlChild<T>(header);
}

void SetUtf8(EbmlString& element, const std::wstring& text)
{
    element.SetValue(WStringToUtf8String(text));
}

// A missing text leaves the old value in place, whereas TakeNumber and TakeDate reset theirs to 0
// first.
void TakeText(const EbmlString* element, std::wstring& out)
{
    if (element)
        out = Utf8StringToWString(element->GetValue());
}

// The low 32 bits of a number; false when it is missing.
template <typename T, typename V> bool TakeNumber(const RawHeader& header, V& out)
{
    out = 0;
    const T* element = Find<T>(header);
    if (!element)
        return false;
    // Reverses SignExtend: -1 is stored as 64 one bits, the low 32 are kept, and the cast to
    // int32_t gives -1 again.
    out = static_cast<V>(static_cast<uint32_t>(element->GetValue()));
    return true;
}

template <typename T> bool TakeDate(const RawHeader& header, int64_t& out)
{
    out = 0;
    const T* element = Find<T>(header);
    if (!element)
        return false;
    out = EbmlDateToFileTime(*element);
    return true;
}

// The header's number elements are set as unsigned 64-bit values, so a negative number is widened
// with its sign, and TakeNumber can recover it from the low half.
uint64_t SignExtend(int32_t value)
{
    return static_cast<uint64_t>(static_cast<int64_t>(value));
}
} // namespace

bool RawRecordingInfo::SaveToRawHeader(RawHeader& header) const
{
    SetUtf8(Child<RawDescription>(header), m_description);
    SetUtf8(Child<RawName>(header), m_name);
    SetEbmlDateFromFileTime(Child<RawStartTime>(header), m_startTime);
    SetEbmlDateFromFileTime(Child<RawEndTime>(header), m_endTime);
    // The camera and recorder ids are unsigned already and go in without sign extension.
    Child<RawCameraId>(header).SetValue(m_cameraId);
    SetUtf8(Child<RawCameraName>(header), m_cameraName);
    Child<RawRecorderId>(header).SetValue(m_recorderId);
    SetUtf8(Child<RawRecorderName>(header), m_recorderName);
    Child<RawResX>(header).SetValue(SignExtend(m_width));
    Child<RawResY>(header).SetValue(SignExtend(m_height));
    Child<RawDuration>(header).SetValue(SignExtend(m_framePeriodMs));
    Child<RawCompression>(header).SetValue(SignExtend(m_codecKind));
    Child<RawInterlaced>(header).SetValue(m_interlaced ? 1 : 0);
    return true;
}

bool RawRecordingInfo::LoadFromRawHeader(const RawHeader& header)
{
    TakeText(Find<RawName>(header), m_name);
    TakeText(Find<RawDescription>(header), m_description);
    TakeText(Find<RawCameraName>(header), m_cameraName);
    TakeText(Find<RawRecorderName>(header), m_recorderName);
    // The results for the ids are ignored, as they are optional like the texts: a missing id loads
    // as 0 and does not fail the call.
    TakeNumber<RawCameraId>(header, m_cameraId);
    TakeNumber<RawRecorderId>(header, m_recorderId);
    // Evaluation stops at the first missing element. Without a start time, m_startTime becomes 0,
    // while m_endTime and the fields after it keep what they held before.
    if (!TakeDate<RawStartTime>(header, m_startTime) || !TakeDate<RawEndTime>(header, m_endTime))
        return false;
    if (!TakeNumber<RawResX>(header, m_width) || !TakeNumber<RawResY>(header, m_height) ||
        !TakeNumber<RawDuration>(header, m_framePeriodMs) || !TakeNumber<RawCompression>(header, m_codecKind))
        return false;
    // Read directly, so a missing flag leaves m_interlaced unchanged. A value other than 0 counts
    // as interlaced, although SaveToRawHeader writes just 0 or 1.
    const RawInterlaced* interlaced = Find<RawInterlaced>(header);
    if (!interlaced)
        return false;
    m_interlaced = interlaced->GetValue() != 0;
    return true;
}
