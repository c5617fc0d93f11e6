// MPEG-4 elements into AVI samples.
#include "export/AviFileWriter.h"

#include "media/CBitReader.h"

#include <cstring>
#include <new>

// Turns the elements of an MPEG-4 video stream into AVI samples. Write drives a state machine that
// only moves forward: it drops elements until ParseVol accepts a VOL, queues them while
// ParseVopTime collects time increments, creates the stream once a rate is known, and then has
// Flush write the queue whenever a picture is complete. QueueElement and IsKeyFrame share
// m_newSample, which decides whether the next element opens a sample or joins the last one. Finish
// comes last, writes what is still queued and reports failures.
const uint8_t kMpeg4AviPrefix[18] = {0x00, 0x00, 0x01, 0xB0, 0xF3, 0x00, 0x00, 0x01, 0xB5,
                                     0x0E, 0xE0, 0x40, 0xC0, 0xCF, 0x00, 0x00, 0x01, 0x00};

namespace
{
bool IsVolElement(const uint8_t* e, size_t n)
{
    return n >= 4 && e[0] == 0 && e[1] == 0 && e[2] == 1 && e[3] >= 0x20 && e[3] <= 0x2F;
}
bool IsVopElement(const uint8_t* e, size_t n) { return n >= 4 && e[0] == 0 && e[1] == 0 && e[2] == 1 && e[3] == 0xB6; }
constexpr int kPicturesToLearnWithB = 30;
// Counts the bits needed to write the value: 25 is 11001 in binary and gives 5, while 0 gives 0.
int HighestBit(int value)
{
    int bits = 0;
    while (value > 0)
    {
        ++bits;
        value >>= 1;
    }
    return bits;
}
} // namespace

AviFileWriter::AviFileWriter(const std::string& fileName) : m_rate(std::make_unique<CTimeIncrementMPX>(-1))
{
    m_avi.Open(fileName);
}

AviFileWriter::~AviFileWriter()
{
    if (!m_finished && m_avi.IsOpen())
        Finish();
}

void AviFileWriter::SetFallbackRate(uint32_t rate, uint32_t scale)
{
    if (rate != 0 && scale != 0)
    {
        m_fallbackRate = rate;
        m_fallbackScale = scale;
    }
}

// The fields have no fixed offsets, because optional groups are present only when their flag bit
// is set. Each one must be read in order and at its exact width, or everything after it shifts.
int AviFileWriter::ParseVol(const uint8_t* element, size_t length, int* width, int* height, int* resolution,
                            int* incrementBits)
{
    CBitReader r(element, length);
    r.ReadUInt32();
    r.ReadBit();     // random_accessible_vol
    r.ReadBits(8);   // video_object_type_indication
    if (r.ReadBit()) // is_object_layer_identifier
        r.ReadBits(7);
    if (r.ReadBits(4) == 15) // aspect_ratio_info: extended
        r.ReadBits(16);
    if (r.ReadBit()) // vol_control_parameters
    {
        r.ReadBits(3);   // chroma_format, low_delay
        if (r.ReadBit()) // vbv_parameters
            r.ReadBits(79);
    }
    uint32_t shape = static_cast<uint32_t>(r.ReadBits(2));
    r.ReadBit();
    int res = static_cast<int>(r.ReadBits(16));
    int bits = HighestBit(res);
    r.ReadBit();
    if (r.ReadBit()) // fixed_vop_rate
        r.ReadBits(bits);
    // The four results are set only after this check, so a refused layer leaves the size and
    // resolution unchanged and Write goes on waiting for another VOL.
    if (shape != 0)
        return -1;
    r.ReadBit();
    int w = static_cast<int>(r.ReadBits(13));
    r.ReadBit();
    int h = static_cast<int>(r.ReadBits(13));
    r.ReadBit();
    *width = w;
    *height = h;
    *resolution = res;
    *incrementBits = bits;
    return 0;
}

int AviFileWriter::ParseVopTime(const uint8_t* element, size_t length)
{
    CBitReader r(element, length);
    r.ReadUInt32();
    if (r.ReadBits(2) == 2) // vop_coding_type B
        m_bPictures = true;
    // The run of 1 bits counts whole seconds. It is skipped, since only the increment within the
    // second is used.
    while (r.BitsLeft() > 0 && r.ReadBit() != 0)
    {
    }
    r.ReadBit();
    m_lastIncrement = static_cast<int>(r.ReadBits(m_incrementBits));
    r.ReadBit();
    m_rate->AddTimeStamp(m_lastIncrement);
    if (m_previousIncrement >= 0 && m_resolution > 0)
    {
        // Adding the resolution before the remainder handles the wrap at a full second: with 25
        // ticks, going from 24 to 0 is (0 - 24 + 25) % 25 = 1. Equal increments give 0 and are
        // ignored.
        int step = (m_lastIncrement - m_previousIncrement + m_resolution) % m_resolution;
        if (step > 0 && (m_smallestStep == 0 || step < m_smallestStep))
            m_smallestStep = step;
    }
    m_previousIncrement = m_lastIncrement;
    ++m_vopsSeen;
    return 0;
}

// Also records in m_newSample whether the element was a picture. The top two bits after the start
// code are the coding type, and 0 means intra: 0x10 is a key picture, 0x50 is not.
bool AviFileWriter::IsKeyFrame(const uint8_t* element, size_t length)
{
    bool vop = IsVopElement(element, length);
    m_newSample = vop;
    return vop && length >= 5 && element[4] < 64;
}

void AviFileWriter::QueueElement(const uint8_t* element, size_t length)
{
    // Has to be read before IsKeyFrame, which overwrites m_newSample for the element after this
    // one. Headers thus share a sample with the picture that follows them, and that picture sets
    // the sample's key flag.
    bool startNew = m_newSample || m_queue.empty();
    bool key = IsKeyFrame(element, length);
    try
    {
        if (startNew)
        {
            Sample s;
            s.m_bytes.assign(element, element + length);
            s.m_key = key;
            m_queue.push_back(std::move(s));
        }
        else
        {
            Sample& last = m_queue.back();
            last.m_bytes.insert(last.m_bytes.end(), element, element + length);
            last.m_key = key;
        }
    }
    catch (const std::bad_alloc&)
    {
        // Nothing held can be written in order any more.
        m_lastWriteResult = AviRiffWriter::kWriteFailed;
    }
}

void AviFileWriter::Flush()
{
    while (!m_queue.empty())
    {
        Sample& s = m_queue.front();
        int result = m_avi.WriteSample(s.m_bytes.data(), static_cast<uint32_t>(s.m_bytes.size()), s.m_key);
        // A failure stays: later samples would leave a gap behind it.
        if (m_lastWriteResult == 0)
            m_lastWriteResult = result;
        m_queue.pop_front();
    }
    m_newSample = true;
}

int AviFileWriter::CreateVideoStream(uint32_t scale, uint32_t rate)
{
    AviVideoFormat f;
    f.m_handler = MakeFourCC("divx");
    f.m_compression = MakeFourCC("DX50");
    f.m_bitCount = 24;
    f.m_width = m_width;
    f.m_height = m_height;
    f.m_imageSize = static_cast<uint32_t>(m_width) * static_cast<uint32_t>(m_height) * 6;
    f.m_scale = scale;
    f.m_rate = rate;
    return m_avi.CreateVideoStream(f);
}

void AviFileWriter::PrefixFrontVol()
{
    if (m_queue.empty())
        return;
    std::vector<uint8_t>& front = m_queue.front().m_bytes;
    // Once prefixed, the sample begins with 00 00 01 B0 and no longer counts as a VOL, so a
    // repeated attempt to create the stream does not add the prefix twice.
    if (IsVolElement(front.data(), front.size()))
        front.insert(front.begin(), kMpeg4AviPrefix, kMpeg4AviPrefix + sizeof(kMpeg4AviPrefix));
}

int AviFileWriter::Write(const void* data, int length)
{
    const uint8_t* e = static_cast<const uint8_t*>(data);
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    switch (m_state)
    {
    case kWaitingForVol:
        if (IsVolElement(e, n) && ParseVol(e, n, &m_width, &m_height, &m_resolution, &m_incrementBits) == 0)
        {
            m_state = kLearningRate;
            m_rate = std::make_unique<CTimeIncrementMPX>(m_resolution);
            QueueElement(e, n);
        }
        break;
    case kLearningRate:
        // With B pictures the smallest step shows only after a few runs of
        // them: learn from at least a second's worth of pictures.
        if (IsVopElement(e, n) && ParseVopTime(e, n) == 0 && m_rate->IsDone() &&
            (!m_bPictures || m_vopsSeen >= kPicturesToLearnWithB))
            m_state = kCreatingStream;
        QueueElement(e, n);
        break;
    case kCreatingStream:
    {
        QueueElement(e, n);
        uint32_t rate = 0, scale = 0;
        ChooseRate(&rate, &scale);
        PrefixFrontVol();
        if (CreateVideoStream(scale, rate) == 0)
            m_state = kWriting;
        break;
    }
    case kWriting:
        QueueElement(e, n);
        // True only when the element just queued was a picture, so headers wait in the queue for
        // the picture they belong to.
        if (m_newSample)
            Flush();
        break;
    }
    return 0;
}

// With B pictures or an unfinished tracker the smallest step comes first, then the tracker's fixed
// increment, its average and the fallback rate. With a resolution of 30000 and increments 0, 3003,
// 1001, 2002 the smallest step is 1001, which gives 30000 / 1001, about 29.97 pictures per second.
void AviFileWriter::ChooseRate(uint32_t* rate, uint32_t* scale) const
{
    if ((m_bPictures || !m_rate->IsDone()) && m_smallestStep > 0 && m_resolution > 0)
    {
        *rate = static_cast<uint32_t>(m_resolution);
        *scale = static_cast<uint32_t>(m_smallestStep);
        return;
    }
    *rate = static_cast<uint32_t>(m_rate->GetResolution());
    *scale = static_cast<uint32_t>(m_rate->GetFixedIncrement());
    if (*rate == 0 || *scale == 0)
    {
        // An average rate, or none: whole pictures per second.
        *rate = static_cast<uint32_t>(m_rate->GetFramesPerSecond());
        *scale = 1;
    }
    if (*rate == 0)
    {
        *rate = m_fallbackRate;
        *scale = m_fallbackScale;
    }
}

int AviFileWriter::Finish()
{
    if (m_finished)
        return kFinishWriteError;
    m_finished = true;
    bool noVol = m_state == kWaitingForVol;
    if (m_state == kLearningRate)
    {
        // A range too short to learn the rate still keeps its pictures.
        uint32_t rate = 0, scale = 0;
        ChooseRate(&rate, &scale);
        PrefixFrontVol();
        if (CreateVideoStream(scale, rate) == 0)
            m_state = kWriting;
    }
    if (m_state == kWriting || m_state == kCreatingStream)
        Flush();
    m_queue.clear();
    int closed = m_avi.Close();
    // A missing VOL is reported before anything else, then the first failed write; the result of
    // Close counts only when no write failed.
    if (noVol)
        return kFinishNoVol;
    int failure = m_lastWriteResult != 0 ? m_lastWriteResult : closed;
    if (failure == AviRiffWriter::kTooLarge)
        return kFinishTooLarge;
    if (failure != 0 || !m_avi.HasStream())
        return kFinishWriteError;
    return 0;
}
