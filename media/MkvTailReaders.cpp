// Quick readers of a signed recording's tail: the audit trail with the
// fingerprints of the last and final signatures, and the signer's
// certificate.
#include "media/CMatroskaVerifier.h"

#include "base/StringUtils.h"
#include "media/EbmlElements.h"

#include <cstring>
#include <vector>

namespace
{
constexpr int64_t kTailBytes = 1048576;
// Enough for the identifier the file must start with.
constexpr size_t kHeadBytes = 16;
constexpr uint64_t kMaxSignature = CSigningHelper::kSignatureCapacity;
constexpr size_t kPrefix = 4;

struct SElementHeader
{
    uint32_t id = 0;
    uint64_t size = 0;
    size_t headerLength = 0;
};

// The bytes of the tail read, `size` of them.
struct STail
{
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The header at `pos` of the tail; false when it does not fit.
bool ReadHeaderAt(const STail& tail, size_t pos, SElementHeader& header)
{
    if (pos >= tail.size)
        return false;
    CBitReader reader(tail.data + pos, tail.size - pos);
    header.id = ReadEbmlId(reader);
    header.size = ReadEbmlSize(reader);
    header.headerLength = reader.BytePosition();
    return header.id != 0 && header.size != 0;
}

// The bytes of an element that lies whole inside the tail.
bool ContentFits(const STail& tail, size_t pos, const SElementHeader& header)
{
    size_t start = pos + header.headerLength;
    return start <= tail.size && header.size <= tail.size - start;
}

// A LastSignature at `pos`: size above 4, at most 516 signature bytes, a
// zero prefix, all of it inside the tail.
bool CheckLastSignature(const STail& tail, size_t pos, SElementHeader& header)
{
    if (!ReadHeaderAt(tail, pos, header) || header.id != kIdLastSignature)
        return false;
    if (header.size <= kPrefix || header.size - kPrefix > kMaxSignature || !ContentFits(tail, pos, header))
        return false;
    static const uint8_t zero[kPrefix] = {};
    return std::memcmp(tail.data + pos + header.headerLength, zero, kPrefix) == 0;
}
} // namespace

int ReadMkvAuditTrail(const std::string& utf8Path, std::string& auditTrail, std::string* lastFingerprint,
                      std::string* finalFingerprint, std::vector<uint8_t>* buffer)
{
    CSimpleFile file;
    if (!file.Open(utf8Path, CSimpleFile::modeRead | CSimpleFile::shareDenyNone | CSimpleFile::osRandomAccess))
        return MkvTailCannotOpen;
    const int64_t fileSize = file.GetLength();
    if (fileSize <= 0)
        return MkvTailCannotOpen;

    uint8_t head[kHeadBytes];
    int64_t got = file.ReadAt(0, head, static_cast<int64_t>(sizeof head));
    if (got > 0)
    {
        CBitReader reader(head, static_cast<size_t>(got));
        if (ReadEbmlId(reader) != kIdEbmlHead)
            return MkvTailNotEbml;
    }

    const int64_t tailStart = fileSize > kTailBytes ? fileSize - kTailBytes : 0;
    if (file.Seek(tailStart, CSimpleFile::begin) < 0)
        return MkvTailCannotSeek;
    // A search reads one tail after another: the caller's buffer keeps its
    // size, so that no tail is allocated and cleared again.
    std::vector<uint8_t> own;
    std::vector<uint8_t>& bytes = buffer ? *buffer : own;
    const size_t wanted = static_cast<size_t>(fileSize - tailStart);
    if (bytes.size() < wanted)
        bytes.resize(wanted);
    got = file.Read(bytes.data(), static_cast<int64_t>(wanted));
    if (got < 0)
        return MkvTailCannotSeek;
    const STail data{bytes.data(), static_cast<size_t>(got)};

    // The first acceptable LastSignature of the tail.
    SElementHeader last;
    size_t lastPos = 0;
    bool found = false;
    for (size_t pos = 0; pos + 1 < data.size; ++pos)
    {
        const void* hit = std::memchr(data.data + pos, 0x7E, data.size - 1 - pos);
        if (!hit)
            break;
        pos = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data.data);
        if (data.data[pos + 1] == 0xB7 && CheckLastSignature(data, pos, last))
        {
            lastPos = pos;
            found = true;
            break;
        }
    }
    if (!found)
        return MkvTailNoLastSignature;
    const uint8_t* signature = data.data + lastPos + last.headerLength + kPrefix;
    const size_t signatureLength = static_cast<size_t>(last.size) - kPrefix;

    size_t pos = lastPos + last.headerLength + static_cast<size_t>(last.size);
    SElementHeader trail;
    if (!ReadHeaderAt(data, pos, trail) || trail.id != kIdAuditTrail || !ContentFits(data, pos, trail))
        return MkvTailNoLastSignature;
    auditTrail.assign(reinterpret_cast<const char*>(data.data + pos + trail.headerLength),
                      static_cast<size_t>(trail.size));
    if (lastFingerprint)
        *lastFingerprint = Sha1Hex(signature, signatureLength);
    if (finalFingerprint)
    {
        pos += trail.headerLength + static_cast<size_t>(trail.size);
        SElementHeader final;
        if (!ReadHeaderAt(data, pos, final) || final.id != kIdFinalSignature || final.size <= kPrefix ||
            final.size - kPrefix > kMaxSignature || !ContentFits(data, pos, final))
            return MkvTailNoFinalSignature;
        *finalFingerprint = Sha1Hex(data.data + pos + final.headerLength + kPrefix,
                                    static_cast<size_t>(final.size) - kPrefix);
    }
    return MkvTailOk;
}

int ReadMkvAuditTrail(const std::wstring& path, std::string& auditTrail, std::string* lastFingerprint,
                      std::string* finalFingerprint)
{
    return ReadMkvAuditTrail(WStringToUtf8String(path), auditTrail, lastFingerprint, finalFingerprint);
}

namespace
{
// Stops the walk once the first signature verified under a certificate.
class CSignerCertificateReader : public CMKVFileVerifier
{
public:
    int OnProgress(uint64_t, int state) override
    {
        if (state == VerifyCertificateLoaded)
            m_sawCertificate = true;
        return m_sawCertificate && state == VerifyFirstSignatureOk ? 5 : 0;
    }

private:
    bool m_sawCertificate = false;
};
} // namespace

bool ReadMkvSignerCertificate(const std::string& utf8Path, std::string& certificateText)
{
    CSignerCertificateReader reader;
    if (!reader.OpenFile(utf8Path))
        return false;
    if (reader.Verify() != VerifyFirstSignatureOk || reader.GetCertificateText().empty())
        return false;
    certificateText = reader.GetCertificateText();
    return true;
}

bool ReadMkvSignerCertificate(const std::wstring& path, std::string& certificateText)
{
    return ReadMkvSignerCertificate(WStringToUtf8String(path), certificateText);
}
