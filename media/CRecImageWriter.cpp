// Writing ".rec" images.
#include "media/CRecImageWriter.h"

#include "base/CLCLogger.h"
#include "base/CLCMD5.h"

#include <cstring>

namespace
{
// 65536 KiB is 64 MiB of payload for one record, and Open allocates the record buffer at full
// size, so this also bounds that allocation.
constexpr int32_t kMaxPayloadKiB = 65536;
}

// Destruction without Close drops the image unfinished: its header stays as Open wrote it, without
// the final record count, and no trailer follows.
CRecImageWriter::~CRecImageWriter()
{
    if (m_file.IsOpen())
        Abandon();
}

// Leaves m_header alone, so GetRecordCount still answers after Close. The file stays on disk.
void CRecImageWriter::Abandon()
{
    m_file.Close();
    std::memset(m_key, 0, sizeof m_key);
    m_password.clear();
}

// The options are checked before the file is created, so refused ones leave an existing file at
// `path` untouched. An image still open in this writer is abandoned first, even then.
HRESULT CRecImageWriter::Open(const std::string& path, const Options& options)
{
    if (m_file.IsOpen())
        Abandon();
    const bool rfl2 = options.m_generation == RecGenerationRfl2;
    if (options.m_generation != RecGenerationRfle && !rfl2)
        return E_INVALIDARG;
    if (options.m_payloadKiB <= 0 || options.m_payloadKiB > kMaxPayloadKiB)
        return E_INVALIDARG;
    if (!rfl2 && (options.m_encrypted || options.m_passwordDigest))
        return E_INVALIDARG;
    if ((options.m_encrypted || options.m_passwordDigest) && options.m_password.empty())
        return E_INVALIDARG;

    m_header = RecImageHeader();
    m_header.m_generation = options.m_generation;
    m_header.m_payloadKiB = options.m_payloadKiB;
    m_header.m_name = options.m_name;
    m_header.m_description = options.m_description;
    m_header.m_startTime = options.m_startTime;
    m_header.m_endTime = options.m_endTime;
    m_header.m_flags = static_cast<uint8_t>((options.m_scrambled ? RecFlagScrambled : 0) |
                                            (options.m_encrypted ? RecFlagEncrypted : 0) |
                                            (options.m_passwordDigest ? RecFlagPasswordDigest : 0));
    m_password = options.m_password;
    m_sealed = options.m_sealed;
    RecPasswordKey(m_password, m_key);
    m_endGiven = options.m_endTime != 0;
    m_firstTime = m_lastTime = 0;
    // Allocated once and reused by each WriteRecord, which derives the payload size from this
    // length.
    m_record.assign(m_header.RecordSize(), 0);

    // Read access is needed too: WriteTrailer reads the image back for its digest.
    if (!m_file.Open(path, CSimpleFile::modeCreate | CSimpleFile::modeReadWrite))
    {
        AppLog().Log(LogLevel::Error, "RecWriter> Cannot create %s (error %d)", path.c_str(),
                     m_file.GetLastError());
        return E_FAIL;
    }
    // Holds the place in front of the records; Close overwrites it at offset 0 with the final
    // values.
    uint8_t bytes[kRecHeaderSize];
    m_header.Serialize(bytes);
    if (m_file.Write(bytes, kRecHeaderSize) != static_cast<int64_t>(kRecHeaderSize))
    {
        Abandon();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CRecImageWriter::WriteRecord(const RecRecordHeader& header, const void* payload, size_t length)
{
    if (!m_file.IsOpen())
        return E_FAIL;
    const size_t headerSize = m_header.RecordHeaderSize();
    const size_t payloadSize = m_record.size() - headerSize;
    if (length > payloadSize || (length && !payload))
        return E_INVALIDARG;

    RecRecordHeader h = header;
    h.m_generation = m_header.m_generation;
    h.Serialize(m_record.data());
    uint8_t* body = m_record.data() + headerSize;
    if (length)
        std::memcpy(body, payload, length);
    // Clears what the previous record left in the shared buffer. It must come before the ciphers,
    // which run over the whole payload, padding included.
    std::memset(body + length, 0, payloadSize - length);
    // The reader decrypts first and descrambles second.
    if (m_header.m_flags & RecFlagScrambled)
        RecScramble(h.m_key, body, payloadSize);
    if ((m_header.m_flags & RecFlagEncrypted) && !RecEncrypt(m_key, body, payloadSize))
        return E_FAIL;
    if (m_file.Write(m_record.data(), static_cast<int64_t>(m_record.size())) !=
        static_cast<int64_t>(m_record.size()))
        return E_FAIL;
    // Tested before the count goes up, so only the first record written sets m_firstTime. A failed
    // write returns earlier and changes neither count nor times.
    if (m_header.m_recordCount == 0)
        m_firstTime = h.m_time;
    m_lastTime = h.m_time;
    ++m_header.m_recordCount;
    return S_OK;
}

HRESULT CRecImageWriter::WriteTrailer()
{
    // Widened before multiplying: 40000 records of 65536 bytes are 2621440000, more than 32 signed
    // bits hold.
    const int64_t body = static_cast<int64_t>(kRecHeaderSize) +
                         static_cast<int64_t>(m_header.m_recordCount) * static_cast<int64_t>(m_record.size());
    uint8_t trailer[kRecTrailerSize] = {};
    RecPutU32(trailer, kRecTrailerMagic);
    if (!m_sealed)
        return m_file.WriteAt(body, trailer, kRecTrailerSize) == static_cast<int64_t>(kRecTrailerSize)
                   ? S_OK
                   : E_FAIL;
    CLCMD5 md5;
    if (m_header.m_flags & RecFlagPasswordDigest)
        md5.Update(m_password.data(), m_password.size());
    // The digest is taken from the file, not while records are written, because Close changes the
    // header it covers. A body of 2.5 MiB is read as 1, 1 and 0.5 MiB.
    std::vector<uint8_t> chunk(1 << 20);
    for (int64_t at = 0; at < body;)
    {
        const int64_t want = std::min<int64_t>(static_cast<int64_t>(chunk.size()), body - at);
        if (m_file.ReadAt(at, chunk.data(), want) != want)
            return E_FAIL;
        md5.Update(chunk.data(), static_cast<size_t>(want));
        at += want;
    }
    md5.Final(trailer + 4);
    return m_file.WriteAt(body, trailer, kRecTrailerSize) == static_cast<int64_t>(kRecTrailerSize) ? S_OK
                                                                                                  : E_FAIL;
}

// The order matters: the header must be final before WriteTrailer digests it. A failed step skips
// the later ones, but the file is closed and the key wiped either way.
HRESULT CRecImageWriter::Close()
{
    if (!m_file.IsOpen())
        return E_FAIL;
    // With a start of 1000 and record times from 50 to 90, the end becomes 1040. Without records
    // the end time stays 0.
    if (!m_endGiven && m_header.m_recordCount > 0)
        m_header.m_endTime = m_header.m_startTime + (m_lastTime - m_firstTime);
    uint8_t bytes[kRecHeaderSize];
    m_header.Serialize(bytes);
    HRESULT hr = m_file.WriteAt(0, bytes, kRecHeaderSize) == static_cast<int64_t>(kRecHeaderSize) ? S_OK : E_FAIL;
    if (hr == S_OK && m_header.m_generation == RecGenerationRfl2)
        hr = WriteTrailer();
    if (hr == S_OK && !m_file.Flush())
        hr = E_FAIL;
    Abandon();
    return hr;
}
