// Fragment export ("Save selection as..."): a time range of a recording
// written as a new recording of the same family. The source is first
// checked as the integrity command checks it (a ".rec" image against its
// MD5 trailer, a Matroska recording along its chain of signatures); one
// that fails is refused before anything is written, and one with nothing
// to check gives a fragment that says so: an unsealed ".rec" image, or a
// Matroska trail with an "unverified source" tag. ".rec" images (RFLE,
// RFL2, loop recordings through their RFL2 view) become RFL2 images of the
// whole pictures from the key picture at or before the start through the
// last picture at or before the end, each byte for byte, packed into new
// records; Matroska and simple EBML recordings are re-muxed over the same
// pictures into a Matroska recording, signed with the job's certificate
// and key, whose trail describes the fragment. Either may be protected by
// a new password. The output is written beside its final name, synced
// and renamed, and removed on failure; the input is never written.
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
    // Written; the source has no seal or signature, so it could not be
    // checked (the fragment says so).
    RcvExtractOkUnverified = 9,
    // Refused: the source does not match its integrity trailer, or changed
    // during the extraction.
    RcvExtractSourceChanged = 10,
    // Refused: the source's signature chain fails; plus the Matroska
    // verifier's last stage (VerifyState, 0 to 19).
    RcvExtractSourceSignatureBase = 100,
};

// The description of the tag a fragment's trail carries when its source
// could not be verified.
inline constexpr const char* kRcvUnverifiedSourceTag =
    "Extracted from a source without seal or signature: the source was not verified";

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
