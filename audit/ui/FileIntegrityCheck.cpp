/*
 * Checks one file on a worker thread and records success, signer trust, last stage and verdict.
 * ProcessingLoop sends JPEG files to XAuditTrail and everything else to the Matroska verifier,
 * falling back to the recording reader when the file turns out not to be EBML. The result fields
 * are written by the worker without a lock, so they may be read only once Stop has ended it. The
 * password, the pending question and the active reader are shared between threads under m_lock,
 * while the stop flag is atomic.
 */
#include "audit/ui/FileIntegrityCheck.h"

#include "audit/FileExtension.h"
#include "audit/XAuditTrail.h"
#include "base/StringUtils.h"
#include "media/CMatroskaVerifier.h"
#include "media/CSelvoRecFilter.h"

#include <algorithm>
#include <cctype>

namespace
{

// Indexed by stage code, so the order must agree with the Stage enum and with the codes the
// verifier reports: entry 11 is aLastVideoSignatureFailure, entry 17 aCompleted. Inserting a name
// in the middle would shift the ones after it.
const char* const kStageNames[] = {
    "aNotReady",
    "aFileOpened",
    "aHeaderFound",
    "aCertificateFound",
    "aWrongOrNoCertificate",
    "aWrongAlgorithm",
    "aInitialized",
    "aFirstSignatureOK",
    "aFirstSignatureFailure",
    "aParsingVideo",
    "aLastVideoSignatureOK",
    "aLastVideoSignatureFailure",
    "aAuditTrailFound",
    "aFinalSignatureOK",
    "aFinalSignatureFailure",
    "aAdditionalDataFound",
    "aWrongSequence",
    "aCompleted",
    "aInvalidSource",
    "aOpenSSLFailure",
};

// The Matroska verifier (the recorders' MD5-and-SHA-1 signatures)
// reporting its progress to the integrity check.
class CMKVFileVerifierWrapper : public CMKVFileVerifier
{
public:
    explicit CMKVFileVerifierWrapper(CIntegrityCheckCallback* callback) : m_callback(callback) {}
    int OnProgress(uint64_t bytes, int stage) override
    {
        // The callback's answer goes straight back to the verifier, which is how kCancel reaches
        // it; without a callback the check runs on.
        return m_callback ? m_callback->OnProgress(bytes, stage) : 0;
    }

private:
    CIntegrityCheckCallback* m_callback;
};

// A Matroska check that failed: once a signature was met with and checked,
// the failure is a change of the signed bytes (a bad signature, data after
// the final one, elements out of order, a signed file cut short); before
// that, the file carries nothing that can be checked (no signature, a
// certificate or algorithm that cannot be used).
CFileIntegrityCheck::Verdict MatroskaVerdict(int stage)
{
    // The named codes are decided first, whatever their numeric place; only the others are
    // compared with VerifyFirstSignatureOk. A file that breaks off after a good first signature is
    // therefore Modified, one that ends before it CannotBeChecked.
    switch (stage)
    {
    case VerifyPeriodicSignatureBad:
    case VerifyLastSignatureBad:
    case VerifyFinalSignatureBad:
    case VerifyDataAfterFinal:
    case VerifyOutOfOrder:
        return CFileIntegrityCheck::Verdict::Modified;
    case VerifyCertificateUnreadable:
    case VerifyAlgorithmUnsupported:
    case VerifyUnavailable:
        return CFileIntegrityCheck::Verdict::CannotBeChecked;
    default:
        return stage >= VerifyFirstSignatureOk ? CFileIntegrityCheck::Verdict::Modified
                                               : CFileIntegrityCheck::Verdict::CannotBeChecked;
    }
}
} // namespace

CFileIntegrityCheck::CFileIntegrityCheck(const std::string& path, std::string_view password,
                                         IntegrityCheckHost& host)
    : m_path(path), m_host(host), m_password(password)
{
}

CFileIntegrityCheck::~CFileIntegrityCheck()
{
    Stop();
}

void CFileIntegrityCheck::Start()
{
    // Nothing clears m_stopRequested again, so one object serves one check.
    m_thread.Start([this] { return ProcessingLoop(); }, kThreadName);
}

void CFileIntegrityCheck::Stop()
{
    {
        // The flag is set under the lock so that a worker about to wait cannot miss the wake-up,
        // and so that CheckRec either sees the flag or has already published a reader to abort.
        // The lock is released before waiting for the thread, because the worker needs it to
        // finish.
        std::scoped_lock lock(m_lock);
        m_stopRequested = true;
        if (m_reader)
            m_reader->AbortVerify();
    }
    m_answered.notify_all();
    m_thread.Stop("CFileIntegrityCheckDlg::StopProcess", 5000);
}

void CFileIntegrityCheck::AnswerPassword(bool ok, std::string_view password)
{
    {
        std::scoped_lock lock(m_lock);
        // An answer that comes after Stop, or a second one, finds no pending question and is
        // dropped, leaving the password as it was.
        if (!m_answerPending)
            return;
        m_answerPending = false;
        // An empty password counts as a refusal even when ok is true.
        m_answerOk = ok && !password.empty();
        if (m_answerOk)
            m_password.Assign(password);
    }
    m_answered.notify_all();
}

CSecret CFileIntegrityCheck::GetPassword() const
{
    std::scoped_lock lock(m_lock);
    return m_password.Copy();
}

const char* CFileIntegrityCheck::StageName(int stage)
{
    if (stage < 0 || stage >= static_cast<int>(std::size(kStageNames)))
        return "";
    return kStageNames[stage];
}

// Called on the worker by the Matroska verifier. Byte counts are increments and are summed: with a
// total of 200, reports of 50 and 50 give 25 and then 50 percent. The cap holds the figure at 100,
// and a zero total reports no percentage.
int CFileIntegrityCheck::OnProgress(uint64_t bytes, int stage)
{
    m_bytesDone += bytes;
    m_stage = stage;
    if (m_totalBytes != 0)
        m_host.OnCheckProgress(static_cast<int>(std::min<uint64_t>(m_bytesDone * 100 / m_totalBytes, 100)));
    return StopRequested() ? kCancel : 0;
}

int CFileIntegrityCheck::PollRecProgress()
{
    // The shared copy keeps the reader alive if the worker drops its own meanwhile, and lets the
    // calls below run without m_lock.
    std::shared_ptr<CSelvoRecFilter> reader;
    {
        std::scoped_lock lock(m_lock);
        reader = m_reader;
    }
    if (!reader)
        return -1;
    int64_t done = 0, total = 0;
    reader->GetVerifyProgress(&done, &total);
    if (StopRequested())
        reader->AbortVerify();
    // Also keeps the division below from dividing by zero; 30 of 120 gives 25.
    if (total <= 0)
        return -1;
    return static_cast<int>(
        std::min<uint64_t>(static_cast<uint64_t>(done) * 100 / static_cast<uint64_t>(total), 100));
}

int CFileIntegrityCheck::ProcessingLoop()
{
    const std::string ext = LowerExtension(m_path);
    if (ext == ".jpg" || ext == ".jpeg")
        CheckJpeg();
    else
        CheckMatroskaOrRec();
    // Comes last, since the host may react by closing the window, and the result has to be
    // complete by then.
    m_host.OnCheckFinished();
    return 0;
}

void CFileIntegrityCheck::CheckJpeg()
{
    XAuditTrail trail;
    SAuditVerification verification;
    const int result = trail.VerifyFile(m_path, m_trustedLocation, verification);
    m_success = result == XAuditTrail::VerifyOk;
    // Stored even when the check failed; SignerTrusted masks it with m_success.
    m_signerTrusted = verification.GetVerdict() == SAuditVerification::SignatureValidSignerTrusted;
    switch (result)
    {
    case XAuditTrail::VerifyOk:
        m_stage = FinalSignatureOK;
        m_verdict = Verdict::Intact;
        break;
    case XAuditTrail::VerifyBadSeal:
        m_stage = FinalSignatureFailure;
        m_verdict = Verdict::Modified;
        break;
    case XAuditTrail::VerifyBadSignature:
        m_stage = LastVideoSignatureFailure;
        m_verdict = Verdict::Modified;
        break;
    case XAuditTrail::VerifyParseFailed:
        // The program's own trail, no longer well-formed.
        m_stage = InvalidSource;
        m_verdict = Verdict::Modified;
        break;
    default: // unreadable, no trail, or a trail without signature
        m_stage = InvalidSource;
        m_verdict = Verdict::CannotBeChecked;
        break;
    }
}

void CFileIntegrityCheck::CheckMatroskaOrRec()
{
    CMKVFileVerifierWrapper verifier(this);
    if (!verifier.OpenFile(m_path))
    {
        m_stage = InvalidSource; // missing or unreadable
        m_verdict = Verdict::CannotBeChecked;
        return;
    }
    // Needed before Verify, whose progress reports are divided by it.
    m_totalBytes = verifier.GetFileSize();
    const int result = verifier.Verify();
    if (result == VerifyFileVerified)
    {
        m_success = true;
        m_stage = Completed;
        m_verdict = Verdict::Intact;
        m_signerTrusted = verifier.IsCertificateTrusted(m_trustedLocation);
    }
    else if (result == VerifyNotEbml)
    {
        // Not a Matroska file: what its verifier reported says nothing
        // about a ".rec" image.
        m_stage = NotReady;
        CheckRec();
    }
    else if (StopRequested())
        m_verdict = Verdict::NotChecked;
    else
        m_verdict = MatroskaVerdict(m_stage);
}

bool CFileIntegrityCheck::AskPassword(const std::string& fileName)
{
    {
        std::scoped_lock lock(m_lock);
        if (StopRequested())
            return false;
        // Marked pending before the host is called, since the answer may come at once. The lock is
        // not held during that call, because AnswerPassword takes it and the mutex is not
        // recursive.
        m_answerPending = true;
        m_answerOk = false;
    }
    m_host.OnPasswordNeeded(fileName);
    std::unique_lock lock(m_lock);
    m_answered.wait(lock, [this] { return !m_answerPending || StopRequested(); });
    // After a stop the question may still be open; clearing this makes AnswerPassword ignore a
    // late answer.
    m_answerPending = false;
    return m_answerOk && !StopRequested();
}

void CFileIntegrityCheck::CheckRec()
{
    auto reader = std::make_shared<CSelvoRecFilter>();
    CSecret password = GetPassword();
    if (!password.Empty())
        reader->SetPassword(password);
    HRESULT hr = reader->LoadFromPath(m_path);
    bool isProtected = hr == E_ACCESSDENIED;
    // The one load failure that goes on is a denied recording with no password given, because
    // asking may still open it.
    if (hr < 0 && !(isProtected && password.Empty()))
    {
        m_stage = InvalidSource;
        m_verdict = Verdict::CannotBeChecked;
        return;
    }
    if (hr >= 0)
        reader->GetRecordingInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &isProtected, nullptr);
    bool asked = false;
    for (;;)
    {
        if (isProtected && password.Empty())
        {
            // Only the name is shown in the question: \"/data/a.rec\" becomes \"a.rec\".
            const size_t slash = m_path.find_last_of('/');
            asked = true;
            if (!AskPassword(slash == std::string::npos ? m_path : m_path.substr(slash + 1)))
                return; // no result: the stage stays as it was
            password = GetPassword();
            reader->SetPassword(password);
            // Reloads only if the first load was denied; a recording that is already open just
            // receives the password.
            if (hr < 0 && (hr = reader->LoadFromPath(m_path)) < 0)
            {
                m_stage = InvalidSource;
                m_verdict = Verdict::CannotBeChecked;
                return;
            }
        }
        {
            // Testing the flag and publishing the reader under one lock leaves no gap in which
            // Stop could find no reader and the check still begin.
            std::scoped_lock lock(m_lock);
            if (StopRequested())
                return;
            m_reader = reader;
        }
        int verdict = -1;
        // Runs without the lock, so that PollRecProgress and Stop can reach the reader meanwhile.
        const HRESULT checked = reader->VerifyWith(&password, &verdict);
        {
            std::scoped_lock lock(m_lock);
            m_reader.reset();
        }
        if (checked == S_OK && verdict == RecVerifyNeedsPassword && !asked)
        {
            isProtected = true;
            continue;
        }
        // An aborted check proves nothing: only an intact verdict succeeds.
        m_success = checked == S_OK && verdict == RecVerifyIntact;
        m_signerTrusted = m_success; // no signer: the recorder's own check
        m_stage = m_success ? Completed : FinalSignatureFailure;
        // These outcomes say nothing about the bytes, so they must not fall through to Modified or
        // CannotBeChecked, although the stage already reads FinalSignatureFailure.
        if (checked != S_OK || verdict == RecVerifyAborted || verdict == RecVerifyNeedsPassword)
            m_verdict = Verdict::NotChecked;
        else if (verdict == RecVerifyIntact)
            m_verdict = Verdict::Intact;
        else if (verdict == RecVerifyChanged)
            m_verdict = Verdict::Modified;
        else
            m_verdict = Verdict::CannotBeChecked; // no integrity trailer
        return;
    }
}
