// The integrity check of one recording or snapshot, as the integrity
// dialog runs it: JPEG snapshots by their sealed and signed trail,
// Matroska recordings by their chain of signatures, ".rec" images by the
// recording reader's own check. The check runs on a worker of its own;
// the dialog shows its progress and answers its one question (the
// recording's password) without ever blocking the worker on the window or
// the window on the worker.
#pragma once

#include "base/CLCThread.h"
#include "base/CSecret.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class CSelvoRecFilter;

// Progress of a Matroska verification: `bytes` processed since the last
// call, `stage` the verifier's current stage. Answers 5 to cancel, 0 to go
// on.
class CIntegrityCheckCallback
{
public:
    virtual int OnProgress(uint64_t bytes, int stage) = 0;

protected:
    ~CIntegrityCheckCallback() = default;
};

// What the check needs from the window that shows it. Called on the worker.
class IntegrityCheckHost
{
public:
    // A new progress in percent (0 to 100).
    virtual void OnCheckProgress(int percent) = 0;
    // The recording is protected and no password is known: ask the
    // operator, then call AnswerPassword (from any thread). The worker
    // waits for that answer or for Stop.
    virtual void OnPasswordNeeded(const std::string& fileName) = 0;
    // The check has ended (its result is readable once Stop returned).
    virtual void OnCheckFinished() = 0;

protected:
    ~IntegrityCheckHost() = default;
};

class CFileIntegrityCheck final : public CIntegrityCheckCallback
{
public:
    // Stage codes, shown to the operator by name.
    enum Stage : int
    {
        NotReady = 0,
        LastVideoSignatureFailure = 11,
        FinalSignatureOK = 13,
        FinalSignatureFailure = 14,
        Completed = 17,
        InvalidSource = 18,
    };
    // What the check found, for the operator: a failure because the file
    // was changed is a different thing from one because nothing in it can
    // be checked.
    enum class Verdict
    {
        NotChecked,      // stopped, or the password was refused
        Intact,          // every seal and signature matches the bytes
        Modified,        // a seal or signature does not match the bytes
        CannotBeChecked, // no seal or signature, or the file cannot be read
    };
    static constexpr int kCancel = 5;
    static constexpr const char* kThreadName = "CFileIntegrityCheckDlg::ProcessingLoop";

    // `path` and `password` are UTF-8; the password may be empty.
    CFileIntegrityCheck(const std::string& path, std::string_view password, IntegrityCheckHost& host);
    ~CFileIntegrityCheck();
    CFileIntegrityCheck(const CFileIntegrityCheck&) = delete;
    CFileIntegrityCheck& operator=(const CFileIntegrityCheck&) = delete;

    // The certificates the operator trusts (a PEM file or folder); set
    // before Start. Empty: no signer is trusted.
    void SetTrustedLocation(const std::string& location) { m_trustedLocation = location; }

    void Start();
    // Asks a running check to stop (a pending password question counts as
    // cancelled) and waits for the worker, which never waits on the window.
    void Stop();

    // The operator's answer to OnPasswordNeeded: `ok` with a non-empty
    // password continues the check with it; anything else ends it.
    void AnswerPassword(bool ok, std::string_view password);

    // For the window's one-second timer during a ".rec" check: the percent
    // checked, -1 when not known.
    int PollRecProgress();

    int OnProgress(uint64_t bytes, int stage) override;

    // Valid after the worker has ended.
    bool Succeeded() const { return m_success; }
    // A successful check of a signed file whose signer chains to a trusted
    // certificate; also true for an intact ".rec" image, which carries no
    // signer. False whenever the check failed.
    bool SignerTrusted() const { return m_success && m_signerTrusted; }
    int GetStage() const { return m_stage; }
    Verdict GetVerdict() const { return m_verdict; }
    // The password in use (one entered during the check replaces the
    // given one).
    CSecret GetPassword() const;

    // The name of a stage code, "" for an unknown one.
    static const char* StageName(int stage);

    // The worker's body; public so that a test may run it on its own
    // thread.
    int ProcessingLoop();

private:
    void CheckJpeg();
    void CheckMatroskaOrRec();
    void CheckRec();
    bool AskPassword(const std::string& fileName);
    bool StopRequested() const { return m_stopRequested.load(); }

    const std::string m_path;
    IntegrityCheckHost& m_host;
    CLCThread m_thread;

    std::atomic<bool> m_stopRequested{false};
    bool m_success = false;
    bool m_signerTrusted = false;
    std::string m_trustedLocation;
    int m_stage = NotReady;
    Verdict m_verdict = Verdict::NotChecked;
    uint64_t m_bytesDone = 0;
    uint64_t m_totalBytes = 0;

    mutable std::mutex m_lock; // guards what follows
    std::condition_variable m_answered;
    CSecret m_password;
    bool m_answerPending = false;
    bool m_answerOk = false;
    std::shared_ptr<CSelvoRecFilter> m_reader; // while a ".rec" check runs
};
