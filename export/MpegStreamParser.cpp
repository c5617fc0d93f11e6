// MPEG-4 element copier with the chained digest and signature blocks.
#include "export/MpegStreamParser.h"

#include "export/ExportErrors.h"
#include "export/ExportStampConstants.h"
#include "export/ExportStampText.h"
#include "media/DataSrc.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace
{
// Splits the stream at its start codes and writes each element on, adding digest blocks on the
// way. Process skips to the first VOL, then repeats: PeekStartCode finds an element, ReadWord
// takes its first four bytes, and ProcessElement gathers the rest into m_element and writes it.
// All reading shares the window m_pos to m_fill of m_input, which Ensure4 refills. The two pending
// counters carry what one element saw of its successor into the handling of that successor.
// Running out of input is reported by an exception from any depth.
inline bool IsStartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
inline bool IsVolCode(uint8_t code) { return code >= 0x20 && code <= 0x2F; }
constexpr uint8_t kVopCode = 0xB6;
constexpr uint8_t kUserDataCode = 0xB2;
} // namespace

MpegStreamParser::MpegStreamParser() : MpegStreamParser(BuildStampText()) {}

MpegStreamParser::MpegStreamParser(std::string stampText) : m_stamp(std::move(stampText)) {}

MpegStreamParser::~MpegStreamParser() = default;

void MpegStreamParser::Reset()
{
    m_piecesLeft = 1;
    m_pos = 0;
    m_fill = 0;
    m_sourceEnded = false;
    m_consumed = 0;
    m_picturesPending = 0;
}

void MpegStreamParser::FreeElement()
{
    std::vector<uint8_t>().swap(m_element);
    m_elementLength = 0;
}

// The loop is left only by an exception. Running out of input is the normal end and gives 0, even
// when no VOL was found and nothing was written.
int32_t MpegStreamParser::Process(DataSrc* source, AviStreamSink* output, uint64_t progressTotal)
{
    int32_t result = 0;
    try
    {
        Reset();
        if (source == nullptr)
            throw MSP_Exception{kExportWrongArgument, 0};
        if (output == nullptr)
            throw MSP_Exception{kExportWrongArgument, 1};
        m_source = source;
        m_output = output;
        m_element.assign(kElementStartBytes, 0);
        m_elementLength = 0;
        m_picturesPending = 0;
        m_signaturesPending = 0;
        SyncToVol();
        // One more than the number of whole pieces: a text of exactly 2 * kPieceChars characters
        // gives 3, the third being empty.
        m_piecesLeft = static_cast<int>((m_stamp.size() + ExportStamp::kPieceChars) / ExportStamp::kPieceChars);
        InitDigest();
        uint64_t done = 0;
        for (;;)
        {
            PeekStartCode();
            uint32_t word = ReadWord();
            // Adds up bytes written, signature blocks included, not bytes read.
            done += static_cast<uint64_t>(ProcessElement(word));
            if (!OnProgress(progressTotal, done))
                throw MSP_Exception{kExportCanceled, 0};
        }
    }
    catch (const MSP_Exception& e)
    {
        result = e.m_code == kExportOutOfData ? 0 : e.m_code;
    }
    catch (const std::bad_alloc&)
    {
        result = kExportOutOfMemory;
    }
    FreeElement();
    m_source = nullptr;
    m_output = nullptr;
    return result;
}

// Moves the unread bytes, 3 at most, to the front before reading more, so that a start code split
// between two reads is still found. Pointers into m_input taken earlier no longer fit afterwards.
bool MpegStreamParser::Ensure4()
{
    if (m_fill - m_pos >= 4)
        return true;
    size_t left = m_fill - m_pos;
    std::memmove(m_input, m_input + m_pos, left);
    m_pos = 0;
    m_fill = left;
    // Reads until four bytes are there, so that a source giving short
    // reads is not mistaken for one at its end.
    while (m_fill < 4 && !m_sourceEnded)
    {
        int got = m_source->Read(m_input + m_fill, static_cast<int>(kInputBytes - m_fill));
        if (got <= 0)
            m_sourceEnded = true;
        else
            m_fill += static_cast<size_t>(got);
    }
    return m_fill >= 4;
}

uint8_t MpegStreamParser::ReadByte()
{
    if (m_pos >= m_fill)
    {
        m_pos = 0;
        m_fill = 0;
        int got = m_sourceEnded ? 0 : m_source->Read(m_input, kInputBytes);
        if (got <= 0)
        {
            m_sourceEnded = true;
            throw MSP_Exception{kExportOutOfData, 0};
        }
        m_fill = static_cast<size_t>(got);
    }
    ++m_consumed;
    return m_input[m_pos++];
}

uint32_t MpegStreamParser::ReadWord()
{
    if (!Ensure4())
        throw MSP_Exception{kExportOutOfData, 0};
    const uint8_t* p = m_input + m_pos;
    // The first byte goes lowest: 00 00 01 B6 becomes 0xB6010000, so the element's code is word >>
    // 24.
    uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    m_pos += 4;
    m_consumed += 4;
    return word;
}

// Leaves m_pos on the start code, for ReadWord to take.
uint32_t MpegStreamParser::PeekStartCode()
{
    for (;;)
    {
        if (!Ensure4())
            throw MSP_Exception{kExportOutOfData, 0};
        const uint8_t* p = m_input + m_pos;
        if (IsStartCode(p))
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        ++m_pos;
        ++m_consumed;
    }
}

void MpegStreamParser::SyncToVol()
{
    for (;;)
    {
        uint32_t word = PeekStartCode();
        if (IsVolCode(static_cast<uint8_t>(word >> 24)))
            return;
        // Without this step the next peek would find the same start code again.
        ++m_pos;
        ++m_consumed;
    }
}

void MpegStreamParser::InitDigest() { m_digest.Init(ExportStamp::kDigestInit); }

void MpegStreamParser::RekeyDigest() { m_digest.Rekey(ExportStamp::kRekeyMask); }

void MpegStreamParser::Append(const uint8_t* bytes, size_t count)
{
    if (m_elementLength + count > m_element.size())
    {
        // With 32768 bytes held and 70000 needed, this doubles twice, to 131072.
        size_t size = m_element.empty() ? kElementStartBytes : m_element.size();
        while (size < m_elementLength + count)
            size *= 2;
        m_element.resize(size);
    }
    std::memcpy(m_element.data() + m_elementLength, bytes, count);
    m_elementLength += count;
}

// Must run before MakeStampPiece: it zeroes the piece number, and the digest must not yet hold the
// piece that travels in the same block.
void MpegStreamParser::MakeDigestText(uint8_t* block)
{
    std::memset(block + ExportStamp::kDigestTextOffset, 0,
                ExportStamp::kPieceNumberOffset + 1 - ExportStamp::kDigestTextOffset);
    uint8_t digest[16];
    m_digest.Final(digest);
    for (int i = 0; i < 16; ++i)
    {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        std::memcpy(block + ExportStamp::kDigestTextOffset + 2 * i, pair, 2);
    }
    block[ExportStamp::kPieceNumberOffset] = 0;
}

// Sends the last piece first and counts the numbers down to 1. The piece enters the digest only
// here, after this block's digest text was made. Once all pieces are out, the number stays 0 and
// only that one byte is added.
int MpegStreamParser::MakeStampPiece(uint8_t* block)
{
    block[0] = 0;
    block[1] = 0;
    block[2] = 1;
    block[3] = kUserDataCode;
    std::memset(block + 4, ExportStamp::kBlockMarker, 4);
    if (m_piecesLeft <= 0)
        return 1;
    int number = m_piecesLeft--;
    block[ExportStamp::kPieceNumberOffset] = static_cast<uint8_t>(number);
    size_t from = static_cast<size_t>(number - 1) * ExportStamp::kPieceChars;
    std::string piece = from < m_stamp.size() ? m_stamp.substr(from, ExportStamp::kPieceChars) : std::string();
    std::memcpy(block + ExportStamp::kPieceOffset, piece.data(), piece.size());
    block[ExportStamp::kPieceOffset + piece.size()] = 0;
    m_digest.Update(piece.data(), piece.size());
    return static_cast<int>(piece.size()) + 2;
}

int MpegStreamParser::WriteElement(int length)
{
    m_output->Write(m_element.data(), length);
    return length;
}

int MpegStreamParser::ProcessElement(uint32_t word)
{
    m_elementLength = 0;
    const uint8_t head[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    Append(head, 4);
    // Collect up to the next start code, in runs rather than byte by byte.
    for (;;)
    {
        // The input ends inside this element: it is written with what is left, without being
        // digested or signed.
        if (!Ensure4())
        {
            Append(m_input + m_pos, m_fill - m_pos);
            m_consumed += m_fill - m_pos;
            m_pos = m_fill;
            return WriteElement(static_cast<int>(m_elementLength));
        }
        // A start code with its code byte takes 4 bytes, so the last 3 buffered are not tested
        // yet. With m_fill at 10, i stops at 7 and bytes 7 to 9 wait for the next refill.
        size_t limit = m_fill - 3;
        size_t i = m_pos;
        while (i < limit && !IsStartCode(m_input + i))
            ++i;
        Append(m_input + m_pos, i - m_pos);
        m_consumed += i - m_pos;
        m_pos = i;
        if (i < limit)
            break;
    }
    uint8_t next = m_input[m_pos + 3];

    if (m_picturesPending > 0)
    {
        m_digest.Update(m_element.data(), m_elementLength);
        RekeyDigest();
        --m_picturesPending;
    }
    if (m_signaturesPending > 0)
    {
        uint8_t block[ExportStamp::kBlockBytesMax] = {};
        MakeDigestText(block);
        int added = MakeStampPiece(block);
        Append(block, static_cast<size_t>(ExportStamp::kPieceNumberOffset + added));
        --m_signaturesPending;
    }
    // Marks work for the coming element, done when it is the current one. The first VOL had no
    // element before it to set the mark, so it gets no block.
    if (IsVolCode(next))
        ++m_signaturesPending;
    else if (next == kVopCode)
        ++m_picturesPending;
    return WriteElement(static_cast<int>(m_elementLength));
}

// An override that answers false makes Process return kExportCanceled, after the current element
// has been written.
bool MpegStreamParser::OnProgress(uint64_t, uint64_t) { return true; }
