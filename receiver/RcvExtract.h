// Fragment export ("Save selection as..."): a time range of a recording
// written as a new recording of the same family. ".rec" images (RFLE,
// RFL2, loop recordings through their RFL2 view) become RFL2 images whose
// records are copied from the one holding the key frame at or before the
// start to the first after the end; Matroska and simple EBML recordings
// are re-muxed from that key frame into a Matroska recording, signed with
// the job's certificate and key. Either may be protected by a new
// password. The output is written beside its final name as
// "<output>.tmp-<pid>", synced and renamed, and removed on failure; the
// input is never written.
//
// Caller's thread (the export dialog's worker); the progress callback
// runs on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CMFCRecordings;
class CRcvPasswordStore;

// The export dialog's result codes.
enum RcvExtractResult : int32_t
{
    RcvExtractOk = 0,
    RcvExtractKeyUnusable = 1,   // certificate or key unusable, internal failure
    RcvExtractWrongPassword = 2, // wrong or missing input password
    RcvExtractBadInput = 3,      // unreadable, a picture database, a set
    RcvExtractBadOutput = 4,     // cannot be created, or is the input
    RcvExtractOutOfRange = 5,    // start >= end, or range outside the recording
    RcvExtractCancelled = 6,
    RcvExtractWriteError = 7,
    RcvExtractUnsupportedFormat = 8, // a source the recording reader refuses
};

struct RcvFragmentJob
{
    std::string m_input;                    // UTF-8; a path or "loop directory\name"
    std::string m_normalisedInput;          // the key of its stored password
    const char* m_inputPassword = nullptr;  // null: the stored one
    std::string m_output;                   // UTF-8
    const char* m_outputPassword = nullptr; // null or empty: not protected
    int64_t m_start = 0;                    // 100 ns since 1601
    int64_t m_end = 0;
    std::string m_certificatePem; // empty: unsigned
    std::string m_keyPem;
    // Asked once, only when a Matroska output is signed: the key's pass
    // phrase; false when none is given.
    std::function<bool(std::string* passPhrase)> m_passPhrase;
};

// (range start, range end, time reached); false stops the job with
// RcvExtractCancelled. Called at least every 100 ms and every MiB written,
// and at the end.
using RcvExtractProgress = std::function<bool(uint64_t start, uint64_t end, uint64_t current)>;

int32_t RcvExtractFragment(CMFCRecordings& registry, const CRcvPasswordStore& passwords,
                           const RcvFragmentJob& job, const RcvExtractProgress& progress);
