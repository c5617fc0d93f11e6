// Checks the chain of signatures of a signed Matroska recording from its
// first byte to its last: every byte except the signature elements goes
// into one MD5-and-SHA-1 digest; each SignatureData and the LastSignature
// sign the digest of everything before them; a FinalSignature signs a
// fresh digest over the last signature and the audit trail; nothing but
// element ends may follow it. The state tells how far the chain holds.
#pragma once

#include "audit/CSigningHelper.h"
#include "audit/XAuditTrail.h"
#include "base/CSimpleFile.h"
#include "media/CParallelDigest.h"
#include "media/EbmlWalk.h"

#include <cstdint>
#include <string>
#include <vector>

// How far a verification got; the numbers are shown to the operator.
enum VerifyState : int
{
    VerifyReset = 0,
    VerifyFileOpened = 1,
    VerifySlotEntered = 2,
    VerifyCertificateLoaded = 3,
    VerifyCertificateUnreadable = 4, // failure
    VerifyAlgorithmUnsupported = 5,  // failure
    VerifyFirstSignatureOk = 7,
    VerifyPeriodicSignatureBad = 8, // failure
    VerifySignedDataFollows = 9,
    VerifyLastSignatureOk = 10,
    VerifyLastSignatureBad = 11, // failure
    VerifyAuditTrailRead = 12,
    VerifyFinalSignatureOk = 13,
    VerifyFinalSignatureBad = 14,
    VerifyDataAfterFinal = 15, // failure
    VerifyOutOfOrder = 16,     // failure
    VerifyFileVerified = 17,
    VerifyNotEbml = 18,
    VerifyUnavailable = 19,
};

// True for the states that stop the walk.
bool IsVerifyFailureState(int state);

class CMatroskaVerifier : public CSigningHelper, public EbmlWalkListener
{
public:
    // `throttle`: reports of an unchanged state at most once a second.
    explicit CMatroskaVerifier(bool throttle = true);

    // Bytes walked since the last report and the state; non-zero stops the
    // walk with that result. The base goes on.
    virtual int OnProgress(uint64_t bytes, int state);
    // Restarts the digest and forgets what was read; state 0.
    virtual void Reset();

    int GetState() const { return m_state; }
    // The audit-trail text as stored (UTF-8).
    const std::string& GetAuditTrail() const { return m_auditTrail; }
    int GetVerifiedSignatureCount() const { return m_verifiedCount; }

    // After a verified file (state 17): whether the signer chains to a
    // certificate of `trustedLocation` (a PEM file or folder).
    SAuditVerification::Verdict GetVerdict(const std::string& trustedLocation, std::string* trustError = nullptr) const;

    int OnElement(uint32_t id, int depth, const uint8_t* bytes, size_t length, EEbmlNotify kind) override;

    // The tick source of the progress throttle, in ms; tests replace it.
    void SetTickSource(uint32_t (*tick)()) { m_tick = tick; }

protected:
    void SetState(int state) { m_state = state; }
    int ReportProgress(uint64_t bytes);

private:
    int OnSignatureElement(const uint8_t* bytes, size_t length, EEbmlNotify kind);
    bool CheckSignature();
    void Hash(const uint8_t* bytes, size_t length);
    int Ordinary(const uint8_t* bytes, size_t length, EEbmlNotify kind);

    int m_state = VerifyReset;
    // The signed bytes' MD5 and SHA-1, computed side by side.
    CParallelDigest m_signedDigest;
    bool m_insideSlot = false;
    uint64_t m_algorithm = 0;
    int m_verifiedCount = 0;
    uint8_t m_signature[kSignatureCapacity] = {};
    uint64_t m_signatureBytes = 0; // received for the current element, also beyond the buffer
    std::string m_certificate;
    std::string m_auditTrail;

    bool m_throttle;
    int m_reportedState = -1;
    uint32_t m_reportedTick = 0;
    uint64_t m_unreportedBytes = 0;
    uint32_t (*m_tick)();
};

// Verifies a file on disk.
class CMKVFileVerifier : public CMatroskaVerifier
{
public:
    CMKVFileVerifier();
    ~CMKVFileVerifier();

    bool OpenFile(const std::wstring& path);
    bool OpenFile(const std::string& utf8Path);
    // Walks the whole file; the final state (17: verified).
    int Verify();
    uint64_t GetFileSize() const { return m_fileSize; }

private:
    CSimpleFile m_file;
    uint64_t m_fileSize = 0;
};

// Results of ReadMkvAuditTrail.
enum EMkvTailResult
{
    MkvTailOk = 0,
    MkvTailCannotOpen = 1,
    MkvTailNotEbml = 2,
    MkvTailCannotSeek = 3,
    MkvTailNoFinalSignature = 4, // the text and last fingerprint are filled
    MkvTailNoLastSignature = 5,
};

// The audit trail in the last MiB of a signed recording, with the
// fingerprints (SHA-1 hex pairs) of the last and final signatures when
// asked for. The tail is read into `buffer` when given (kept by a caller
// reading many tails), else into a buffer of its own.
int ReadMkvAuditTrail(const std::string& utf8Path, std::string& auditTrail, std::string* lastFingerprint = nullptr,
                      std::string* finalFingerprint = nullptr, std::vector<uint8_t>* buffer = nullptr);
int ReadMkvAuditTrail(const std::wstring& path, std::string& auditTrail, std::string* lastFingerprint = nullptr,
                      std::string* finalFingerprint = nullptr);
// The signer's certificate text (printed form and PEM) when the file's
// first signature verifies with it; stops reading there.
bool ReadMkvSignerCertificate(const std::string& utf8Path, std::string& certificateText);
bool ReadMkvSignerCertificate(const std::wstring& path, std::string& certificateText);
