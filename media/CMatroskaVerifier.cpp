// The verifier's element callback, progress throttle and file walk.
#include "media/CMatroskaVerifier.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "media/EbmlElements.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Leading bytes of a signature element's content that CheckSignature leaves out when it passes the
// signature to VerifyDigest.
constexpr size_t kSignaturePrefix = 4;

// MD5 and SHA-1 are what the recorders sign; a build of OpenSSL without
// them (FIPS mode) cannot check these files.
bool DigestsAvailable()
{
    // A function-local static is initialised once, even with several threads, so the fetch is
    // tried a single time and its answer holds for the whole process.
    static const bool available = [] {
        EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
        EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        bool ok = md5 && sha1;
        // EVP_MD_free accepts null, so a fetch that failed needs no branch.
        EVP_MD_free(md5);
        EVP_MD_free(sha1);
        return ok;
    }();
    return available;
}
} // namespace

// VerifyFinalSignatureBad is not in the list: the walk runs on after it, but Verify promotes only
// VerifyFinalSignatureOk, so such a file never ends as verified.
bool IsVerifyFailureState(int state)
{
    switch (state)
    {
    case VerifyCertificateUnreadable:
    case VerifyAlgorithmUnsupported:
    case VerifyPeriodicSignatureBad:
    case VerifyLastSignatureBad:
    case VerifyDataAfterFinal:
    case VerifyOutOfOrder:
    case VerifyUnavailable:
        return true;
    default:
        return false;
    }
}

CMatroskaVerifier::CMatroskaVerifier(bool throttle)
    : m_throttle(throttle), m_tick(&GetSystemTick32)
{
    // The helper's digest type picks the signature encoding; without the
    // recorders' digests nothing runs and Verify answers 19.
    if (DigestsAvailable())
    {
        SetDigest(kDigestMd5Sha1);
        m_signedDigest.Restart();
    }
}

int CMatroskaVerifier::OnProgress(uint64_t, int)
{
    return 0;
}

void CMatroskaVerifier::Reset()
{
    if (DigestsAvailable())
        m_signedDigest.Restart();
    m_verifiedCount = 0;
    m_signatureBytes = 0;
    m_auditTrail.clear();
    m_certificate.clear();
    m_insideSlot = false;
    // No state has the value -1, so the first report after a reset always goes out, throttled or
    // not.
    m_reportedState = -1;
    m_reportedTick = 0;
    m_unreportedBytes = 0;
    m_state = VerifyReset;
}

// Bytes of suppressed reports are saved up: three quiet calls of 1000 bytes and a fourth that is
// let through give one OnProgress with 4000. A change of state is reported at once. A non-zero
// answer of OnProgress takes precedence; otherwise a failure state returns 7 to stop the walk.
int CMatroskaVerifier::ReportProgress(uint64_t bytes)
{
    m_unreportedBytes += bytes;
    const uint32_t now = m_tick();
    const bool quiet = m_throttle && m_state == m_reportedState && (TickDifference(now, m_reportedTick) <= 1000 ||
                                                                  TickDifference(m_reportedTick, now) <= 1000);
    if (!quiet)
    {
        int r = OnProgress(m_unreportedBytes, m_state);
        // The bookkeeping is done before the answer is looked at, so bytes already reported are
        // not counted again when the callback stops the walk.
        m_unreportedBytes = 0;
        m_reportedTick = now;
        m_reportedState = m_state;
        if (r)
            return r;
    }
    return IsVerifyFailureState(m_state) ? 7 : 0;
}

void CMatroskaVerifier::Hash(const uint8_t* bytes, size_t length)
{
    // Notifications can come without bytes, and those leave the digest alone.
    if (length)
        m_signedDigest.Update(bytes, length);
}

bool CMatroskaVerifier::CheckSignature()
{
    // A signature that did not fit the buffer, or has no room for its
    // prefix, cannot be valid.
    if (m_signatureBytes <= kSignaturePrefix || m_signatureBytes > sizeof m_signature)
        return false;
    uint8_t digest[CParallelDigest::kDigestBytes];
    // Peek takes the digest of everything hashed so far while hashing goes on, which is why each
    // periodic signature covers all the data before it, not just the part since the last one. With
    // 260 bytes collected, the 256 after the prefix are checked.
    return m_signedDigest.Peek(digest) &&
           VerifyDigest(digest, sizeof digest, m_signature + kSignaturePrefix,
                        static_cast<size_t>(m_signatureBytes) - kSignaturePrefix);
}

// Collects the content of a signature element (not hashed).
int CMatroskaVerifier::OnSignatureElement(const uint8_t* bytes, size_t length, EEbmlNotify kind)
{
    if (kind == EbmlNotifyHeader)
    {
        // Only the count is reset; old bytes in the buffer do not matter because CheckSignature
        // reads no further than the count.
        m_signatureBytes = 0;
        return 0;
    }
    if (kind == EbmlNotifyData)
    {
        // Content may arrive in pieces. Copying stops at the end of the buffer but the count keeps
        // growing, and that is how CheckSignature recognises a signature that was too long.
        if (m_signatureBytes < sizeof m_signature)
        {
            size_t room = sizeof m_signature - static_cast<size_t>(m_signatureBytes);
            std::memcpy(m_signature + m_signatureBytes, bytes, length < room ? length : room);
        }
        m_signatureBytes += length;
    }
    return 0;
}

// Handles elements that have no part in the signature chain: their bytes are hashed, and their
// place relative to the signatures moves the state.
int CMatroskaVerifier::Ordinary(const uint8_t* bytes, size_t length, EEbmlNotify kind)
{
    // Ends carry no data, so enclosing elements may still close after the final signature without
    // turning the state into VerifyDataAfterFinal.
    if (kind == EbmlNotifyEnd)
        return 0;
    // OnElement accepts a last signature only from VerifySignedDataFollows, so this step, taken at
    // the first ordinary bytes after the first good signature, is what makes one possible.
    if (m_state == VerifyFirstSignatureOk && m_verifiedCount == 1)
        m_state = VerifySignedDataFollows;
    else if (m_state == VerifyFinalSignatureOk)
        m_state = VerifyDataAfterFinal;
    Hash(bytes, length);
    return ReportProgress(length);
}

// Dispatches on id and depth together; a known id at another depth is treated as ordinary data.
// Signature elements are collected and stay out of the digest, everything else is hashed, header
// bytes included. The state is changed before the report, so a violation stops the walk with the
// element that caused it.
int CMatroskaVerifier::OnElement(uint32_t id, int depth, const uint8_t* bytes, size_t length, EEbmlNotify kind)
{
    const bool top = depth == 0;
    const bool second = depth == 1;
    if (top && id == kIdSignatureSlot)
    {
        if (kind == EbmlNotifyEnd)
        {
            m_insideSlot = false;
            return 0;
        }
        // The slot is accepted once, directly from VerifyFileOpened. Ordinary elements before it
        // do not disturb that state, but a second slot is out of order.
        m_state = m_state == VerifyFileOpened ? VerifySlotEntered : VerifyOutOfOrder;
        m_insideSlot = true;
        Hash(bytes, length);
        return ReportProgress(length);
    }
    if (second && id == kIdSignatureAlgo && m_insideSlot)
    {
        if (kind == EbmlNotifyEnd)
            return 0;
        if (kind == EbmlNotifyHeader)
            m_algorithm = 0;
        // The value is stored big-endian: the bytes 00 02 give 0, then 2.
        for (size_t i = 0; kind == EbmlNotifyData && i < length; ++i)
            m_algorithm = (m_algorithm << 8) | bytes[i];
        if (kind == EbmlNotifyData && m_algorithm != 1 && m_algorithm != 2)
        {
            m_algorithm = 1;
            m_state = VerifyAlgorithmUnsupported;
        }
        Hash(bytes, length);
        return ReportProgress(length);
    }
    // The text is gathered over all data pieces and loaded only at the element's end. Any state
    // but VerifySlotEntered makes it out of order, so a second certificate cannot replace the
    // first.
    if (second && id == kIdSignatureCertificate)
    {
        if (kind == EbmlNotifyHeader)
            m_certificate.clear();
        else if (kind == EbmlNotifyData)
            m_certificate.append(reinterpret_cast<const char*>(bytes), length);
        else if (m_state == VerifySlotEntered)
            m_state = LoadCertificate(m_certificate) ? VerifyCertificateLoaded : VerifyCertificateUnreadable;
        else
            m_state = VerifyOutOfOrder;
        Hash(bytes, length);
        return ReportProgress(length);
    }
    if (top && id == kIdSignatureData)
    {
        OnSignatureElement(bytes, length, kind);
        if (kind == EbmlNotifyEnd)
        {
            if (CheckSignature())
            {
                // Only the first good signature after the certificate moves the state; later ones
                // just raise the count.
                if (m_state == VerifyCertificateLoaded && m_verifiedCount == 0)
                    m_state = VerifyFirstSignatureOk;
                ++m_verifiedCount;
            }
            else
            {
                m_state = VerifyPeriodicSignatureBad;
            }
        }
        // Goes straight to OnProgress, so these notifications are not throttled. Bytes saved up by
        // ReportProgress stay there for its next report.
        return OnProgress(length, m_state);
    }
    if (second && id == kIdLastSignature)
    {
        OnSignatureElement(bytes, length, kind);
        if (kind == EbmlNotifyEnd)
        {
            // A last signature needs a good first signature and ordinary data after it.
            if (m_state != VerifySignedDataFollows)
                m_state = VerifyOutOfOrder;
            else if (!CheckSignature())
                m_state = VerifyLastSignatureBad;
            else
            {
                // The final signature covers the last one and the trail.
                m_signedDigest.Restart();
                // CheckSignature has just succeeded, so the count is within the buffer. The prefix
                // is hashed along with the rest.
                Hash(m_signature, static_cast<size_t>(m_signatureBytes));
                m_state = VerifyLastSignatureOk;
            }
        }
        return ReportProgress(length);
    }
    if (second && id == kIdAuditTrail)
    {
        if (kind == EbmlNotifyHeader)
            m_auditTrail.clear();
        else if (kind == EbmlNotifyData)
            m_auditTrail.append(reinterpret_cast<const char*>(bytes), length);
        else
            m_state = m_state == VerifyLastSignatureOk ? VerifyAuditTrailRead : VerifyOutOfOrder;
        // These bytes follow the last signature in the restarted digest, header included, so the
        // final signature fails if either the trail or the last signature was altered.
        Hash(bytes, length);
        return ReportProgress(length);
    }
    if (second && id == kIdFinalSignature)
    {
        OnSignatureElement(bytes, length, kind);
        if (kind == EbmlNotifyEnd)
        {
            // The final signature counts only directly after the trail was read, so a file cannot
            // leave out the last signature or the trail and still verify.
            if (m_state != VerifyAuditTrailRead)
                m_state = VerifyOutOfOrder;
            else
                m_state = CheckSignature() ? VerifyFinalSignatureOk : VerifyFinalSignatureBad;
        }
        return ReportProgress(length);
    }
    return Ordinary(bytes, length, kind);
}

SAuditVerification::Verdict CMatroskaVerifier::GetVerdict(const std::string& trustedLocation,
                                                          std::string* trustError) const
{
    // OnElement gets no further than VerifyFinalSignatureOk; only CMKVFileVerifier::Verify sets
    // the verified state, after the whole file was walked. For Invalid, trustError is left
    // untouched.
    if (m_state != VerifyFileVerified)
        return SAuditVerification::Invalid;
    return IsCertificateTrusted(trustedLocation, trustError) ? SAuditVerification::SignatureValidSignerTrusted
                                                             : SAuditVerification::SignatureValidSignerNotTrusted;
}

// --- Files -------------------------------------------------------------------

namespace
{
// The walk asks for small blocks; the file is read in pieces of 1 MiB, so
// that a whole recording costs a thousand reads per GiB, not a hundred
// thousand.
class CFileByteSource : public EbmlByteSource
{
public:
    // Holds a reference, so the file has to outlive the source.
    explicit CFileByteSource(CSimpleFile& file) : m_file(file) {}
    size_t Read(uint8_t* buffer, size_t size) override
    {
        size_t copied = 0;
        // A request may span pieces: with 10 bytes left and 100 wanted, 10 are copied, the piece
        // is refilled and 90 follow. A short count therefore means that the file ended or a read
        // failed.
        while (copied < size)
        {
            if (m_at == m_held)
            {
                if (m_piece.empty())
                {
                    // A file shorter than a piece needs no more than its
                    // own length (and at least a byte, to see its end).
                    const int64_t left = m_file.GetLength() - m_file.GetPosition();
                    // The size is settled at the first read and kept: a 300-byte file gets 300
                    // bytes, a 5 MiB file 1 MiB, an empty one 1 byte.
                    m_piece.resize(static_cast<size_t>(std::clamp<int64_t>(left, 1, kPieceBytes)));
                }
                const int64_t got = m_file.Read(m_piece.data(), static_cast<int64_t>(m_piece.size()));
                m_at = 0;
                // A read error, given as a negative count, is treated like the end of the file.
                m_held = got > 0 ? static_cast<size_t>(got) : 0;
                if (m_held == 0)
                    break;
            }
            const size_t n = std::min(size - copied, m_held - m_at);
            std::memcpy(buffer + copied, m_piece.data() + m_at, n);
            m_at += n;
            copied += n;
        }
        return copied;
    }

private:
    static constexpr size_t kPieceBytes = 1 << 20;
    CSimpleFile& m_file;
    std::vector<uint8_t> m_piece;
    size_t m_at = 0;   // next byte of the piece to hand out
    size_t m_held = 0; // bytes of the piece read from the file
};
} // namespace

CMKVFileVerifier::CMKVFileVerifier() = default;

CMKVFileVerifier::~CMKVFileVerifier()
{
    m_file.Close();
}

bool CMKVFileVerifier::OpenFile(const std::wstring& path)
{
    return OpenFile(WStringToUtf8String(path));
}

bool CMKVFileVerifier::OpenFile(const std::string& utf8Path)
{
    if (!m_file.Open(utf8Path, CSimpleFile::modeRead | CSimpleFile::shareDenyNone | CSimpleFile::osSequentialScan))
        return false;
    // Reset has to come before SetState, as it puts the state back to VerifyReset, from which
    // OnElement would find the signature slot out of order.
    Reset();
    int64_t length = m_file.GetLength();
    // A negative length is kept as 0.
    m_fileSize = length > 0 ? static_cast<uint64_t>(length) : 0;
    SetState(VerifyFileOpened);
    ReportProgress(0);
    return true;
}

int CMKVFileVerifier::Verify()
{
    // Tested before the file, so missing digests give VerifyUnavailable even when nothing was
    // opened.
    if (!DigestsAvailable())
    {
        SetState(VerifyUnavailable);
        ReportProgress(0);
        return GetState();
    }
    if (!m_file.IsOpen())
        return GetState();
    CFileByteSource source(m_file);
    // The walk calls OnElement on this object, so the state moves during this call; the branches
    // below only add what the end of the walk shows.
    int result = ParseEbmlStream(source, *this);
    if (result == EbmlWalkNotEbml)
    {
        SetState(VerifyNotEbml);
        ReportProgress(0);
    }
    else if (result == 6)
    {
        SetState(VerifyOutOfOrder);
        ReportProgress(0);
    }
    else if (result == EbmlWalkEnd && GetState() == VerifyFinalSignatureOk)
    {
        SetState(VerifyFileVerified);
        ReportProgress(0);
    }
    // Without a promotion this is where the chain stopped: a file that ends after signed data,
    // with no last signature, answers 9.
    return GetState();
}
