// Writes a recording in the recorders' Matroska layout: the EBML head, a
// RecHeader, then one segment with the stream information, the tracks and
// the clusters, each cluster between two SyncElem markers. A signed
// recording also carries, before the segment, a SignatureSlot with the
// signer's certificate and a first SignatureData over everything before
// it, and, at the end of the segment, a LastSignature over all the data,
// the AuditTrail and a FinalSignature over those two, as the signature
// verifier reads them.
#pragma once

#include "audit/CSigningSettings.h"
#include "media/StreamFrame.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The Matroska writer's results (0 success, negative failure), with
// MkvWriterErrorText. They are the writer's own rather than media's
// HRESULT-style codes (MediaResult.h): the writer's callers and tests check
// these small numbers, and a writer failure carries no COM meaning. The
// loop sector writer's -5 is a different code of a different function.
enum EMkvWriterError
{
    MkvWriterOk = 0,
    MkvWriterCannotCreate = -1, // the file cannot be created
    MkvWriterIoFailed = -2,     // a write, read back or seek failed
    MkvWriterBadFrame = -3,     // unknown track, empty frame, time before the start
    MkvWriterNotOpen = -4,
    MkvWriterSigningFailed = -5, // the certificate or key cannot be used
    MkvWriterBadTrack = -6,      // a track number outside the track table
};

const char* MkvWriterErrorText(int code);

struct SMkvRecordingHeader
{
    std::wstring m_name;
    std::wstring m_description;
    std::wstring m_cameraName;
    uint32_t m_cameraId = 0;
    uint64_t m_bitrate = 0;  // written when not 0
    int64_t m_startTime = 0; // file time; block times count from here
    int64_t m_endTime = 0;   // file time; 0: the last frame's time
    // Not empty: the recording is protected by this password (UTF-8). The
    // header carries the encryption flag and the password's SHA-256 digest;
    // every block holds its length (32-bit little-endian), its bytes and
    // zeros up to whole cipher blocks, AES-128-CBC encrypted under the
    // MD5 of the password with an all-zero vector, as the reader takes it.
    std::string m_password;
};

struct SMkvTrack
{
    uint32_t m_trackNumber = 0; // MakeMkvTrackNumber
    int32_t m_width = 0;        // video tracks
    int32_t m_height = 0;
    bool m_interlaced = false;
    int32_t m_framePeriodMs = 0; // default duration; 0: none
    uint32_t m_samplingRate = 0; // audio tracks
};

class CMkvRecordingWriter
{
public:
    CMkvRecordingWriter();
    ~CMkvRecordingWriter(); // closes an open file as Close does
    CMkvRecordingWriter(const CMkvRecordingWriter&) = delete;
    CMkvRecordingWriter& operator=(const CMkvRecordingWriter&) = delete;

    // Creates the file and writes everything up to the first cluster.
    // With `signer`, the recording is signed at Close and `auditTrail`
    // (UTF-8 XML) goes into its tail.
    int Open(const std::string& path, const SMkvRecordingHeader& header, const std::vector<SMkvTrack>& tracks,
             const SSigningMaterial* signer = nullptr, const std::string& auditTrail = std::string());
    // Replaces the audit trail a signed recording is to carry; any time
    // before Close.
    void SetAuditTrail(const std::string& auditTrail);
    // Adds one frame: its data, track number and time (file time, not
    // before the header's start). Frames go in stream order.
    int WriteFrame(const StreamFrame& frame);
    // Writes the last cluster, completes the headers and, for a signed
    // recording, the signatures. The file is complete only after this.
    int Close();
    bool IsOpen() const;

private:
    struct SState;
    int StartCluster(int64_t timecodeMs);
    int FlushCluster();
    int WriteSync();
    int Sign();
    void Abandon();

    std::unique_ptr<SState> m_state;
};
