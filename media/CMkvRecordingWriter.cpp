// Rendering of the recorders' Matroska layout with libebml and libmatroska,
// and the signing pass over the finished file.
#include "media/CMkvRecordingWriter.h"

#include "audit/CSigningHelper.h"
#include "base/CLCLogger.h"
#include "base/CSimpleFile.h"
#include "base/StringUtils.h"
#include "media/EbmlElements.h"
#include "media/MkvTrackNumbers.h"
#include "media/RecImageFormat.h"
#include "media/RecPayloadCipher.h"

#include <ebml/EbmlHead.h>
#include <ebml/EbmlSubHead.h>
#include <ebml/MemIOCallback.h>
#include <matroska/KaxBlock.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxClusterData.h>
#include <matroska/KaxCues.h>
#include <matroska/KaxInfo.h>
#include <matroska/KaxInfoData.h>
#include <matroska/KaxSegment.h>
#include <matroska/KaxSemantic.h>
#include <matroska/KaxTrackAudio.h>
#include <matroska/KaxTrackEntryData.h>
#include <matroska/KaxTrackVideo.h>
#include <matroska/KaxTracks.h>

#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <map>

using namespace libebml;
using namespace libmatroska;

namespace
{
// Writes a recording in one pass and then returns to fill in what is known only at the end.
// Opening writes the heads, an optional slot for a signature, the track list and a first marker.
// Frames then gather in a cluster in memory, and each flush writes that cluster and a marker
// behind it. Closing flushes, corrects the header's end time, signs if a signer was given and sets
// the segment's size. These phases share one state object, whose saved file offsets say where to
// write again, and signing has to follow the header's correction because it hashes those bytes.
constexpr size_t kSignaturePrefix = 4;
// A cluster is closed at the next key frame after this long, and always
// before its block timecodes (16-bit, in ms) could overflow.
constexpr int64_t kClusterSpanMs = 1000;
// A signed 16-bit block timecode reaches 32,767 ms, so this limit leaves some room below it.
constexpr int64_t kClusterMaxSpanMs = 30000;
constexpr size_t kClusterMaxBytes = 8 * 1024 * 1024;
constexpr int64_t kHashChunk = 1 << 20;
constexpr uint64_t kSignatureHashKind = CSigningHelper::kDigestMd5Sha1;
constexpr uint64_t kSignatureAlgorithm = 1;

// libebml output over a project file; a failed write is remembered.
class CFileIOCallback : public IOCallback
{
public:
    explicit CFileIOCallback(CSimpleFile& file) : m_file(file) {}
    uint32_t read(void* buffer, size_t size) override
    {
        // A failed read is reported as zero bytes, since the return type cannot carry an error.
        int64_t got = m_file.Read(buffer, static_cast<int64_t>(size));
        return got > 0 ? static_cast<uint32_t>(got) : 0;
    }
    void setFilePointer(int64_t offset, seek_mode mode) override
    {
        // The numbers are the origins of CSimpleFile: 0 for the beginning, 1 for the current
        // position and 2 for the end.
        if (m_file.Seek(offset, mode == seek_beginning ? 0 : mode == seek_current ? 1 : 2) < 0)
            m_failed = true;
    }
    size_t write(const void* buffer, size_t size) override
    {
        int64_t put = m_file.Write(buffer, static_cast<int64_t>(size));
        // A short write counts as a failure too. The flag is not cleared again, so one check after
        // a series of Render calls covers all of them.
        if (put != static_cast<int64_t>(size))
        {
            m_failed = true;
            return put > 0 ? static_cast<size_t>(put) : 0;
        }
        return size;
    }
    uint64_t getFilePointer() override
    {
        int64_t position = m_file.GetPosition();
        return position > 0 ? static_cast<uint64_t>(position) : 0;
    }
    // Does nothing, because the file belongs to the state object, which goes on using it.
    void close() override {}
    bool Failed() const { return m_failed; }

private:
    CSimpleFile& m_file;
    bool m_failed = false;
};

void SetText(EbmlUnicodeString& element, const std::wstring& text)
{
    element.SetValueUTF8(WStringToUtf8String(text));
}

std::vector<uint8_t> RenderToMemory(EbmlElement& element)
{
    MemIOCallback memory;
    // The second argument makes libebml write elements that hold their default value as well.
    element.Render(memory, true);
    const binary* data = memory.GetDataBuffer();
    return std::vector<uint8_t>(data, data + memory.GetDataBufferSize());
}

void SetSignatureContent(EbmlBinary& element, const uint8_t* signature, size_t length)
{
    // The content is four zero bytes followed by the signature, so 256 signature bytes make 260
    // bytes of content. The size depends on the length alone, which lets a placeholder of zeros be
    // replaced in place.
    std::vector<uint8_t> content(kSignaturePrefix + length, 0);
    if (length)
        std::memcpy(content.data() + kSignaturePrefix, signature, length);
    element.CopyBuffer(content.data(), static_cast<uint32_t>(content.size()));
}
} // namespace

const char* MkvWriterErrorText(int code)
{
    switch (code)
    {
    case MkvWriterOk:
        return "success";
    case MkvWriterCannotCreate:
        return "the file cannot be created";
    case MkvWriterIoFailed:
        return "writing the file failed";
    case MkvWriterBadFrame:
        return "the frame cannot be written";
    case MkvWriterNotOpen:
        return "no file is open";
    case MkvWriterSigningFailed:
        return "the signing certificate or key cannot be used";
    case MkvWriterBadTrack:
        return "unknown track number";
    default:
        return "unknown error";
    }
}

// Everything that belongs to one open file. The writer counts as open for as long as it holds such
// an object, and dropping the object ends the file whatever its condition.
struct CMkvRecordingWriter::SState
{
    // Declared before the callback that refers to it, so it is destroyed after that callback.
    CSimpleFile m_file;
    std::unique_ptr<CFileIOCallback> m_io;
    std::string m_path;
    SMkvRecordingHeader m_header;
    // Kept after the first rendering, because Close renders it a second time at the saved
    // position.
    RecHeader m_recHeader;
    uint64_t m_recHeaderPosition = 0;
    // Stays alive for the whole file: clusters name it as their parent, and its head is
    // overwritten once the size is known.
    KaxSegment m_segment;
    uint64_t m_segmentDataStart = 0;
    KaxTracks m_tracks;
    std::map<uint32_t, KaxTrackEntry*> m_trackEntries; // children of m_tracks
    KaxCues m_cues;
    std::unique_ptr<KaxCluster> m_cluster;
    int64_t m_clusterStartMs = 0;
    size_t m_clusterBytes = 0;
    int64_t m_lastFrameTime = 0;
    bool m_anyFrame = false;

    // Signing: the material, the key's signature length and where the
    // first signature's content goes.
    bool m_signed = false;
    std::string m_certificatePem;
    std::string m_privateKeyPem;
    CSecret m_passPhrase;
    std::string m_auditTrail;
    size_t m_signatureLength = 0;
    uint64_t m_firstSignatureStart = 0; // the SignatureData element
    uint64_t m_firstSignatureEnd = 0;

    // Encryption: the key of the header's password, and the block being
    // encrypted.
    bool m_encrypted = false;
    uint8_t m_key[kRecKeyBytes] = {};
    std::vector<uint8_t> m_block;

    // The phases of opening, in file order: the EBML head, the recorders'
    // header and the signature slot; then the segment's head, its info and
    // its track list.
    void WriteHeads(const SMkvRecordingHeader& header);
    void WriteSegmentStart(const std::vector<SMkvTrack>& tracks);

    ~SState()
    {
        std::fill(m_privateKeyPem.begin(), m_privateKeyPem.end(), '\0');
        std::fill(m_header.m_password.begin(), m_header.m_password.end(), '\0');
        std::fill(std::begin(m_key), std::end(m_key), 0);
        std::fill(m_block.begin(), m_block.end(), 0);
    }
};

CMkvRecordingWriter::CMkvRecordingWriter() = default;

CMkvRecordingWriter::~CMkvRecordingWriter()
{
    // An open file is finished, not discarded. The result is lost here, so a failure shows in the
    // log alone.
    if (m_state)
        Close();
}

void CMkvRecordingWriter::SetAuditTrail(const std::string& auditTrail)
{
    // The text is used when Close signs the file, so it may be replaced at any time until then.
    // Without an open file the call has no effect.
    if (m_state)
        m_state->m_auditTrail = auditTrail;
}

bool CMkvRecordingWriter::IsOpen() const
{
    return m_state != nullptr;
}

void CMkvRecordingWriter::Abandon()
{
    // Drops the state without writing the frames still gathered in memory and without correcting
    // the header or the segment's size.
    m_state.reset();
}

void CMkvRecordingWriter::SState::WriteHeads(const SMkvRecordingHeader& header)
{
    CFileIOCallback& io = *m_io;
    EbmlHead head;
    GetChild<EVersion>(head).SetValue(1);
    GetChild<EReadVersion>(head).SetValue(1);
    GetChild<EMaxIdLength>(head).SetValue(4);
    GetChild<EMaxSizeLength>(head).SetValue(8);
    GetChild<EDocType>(head).SetValue("matroska");
    GetChild<EDocTypeVersion>(head).SetValue(2);
    GetChild<EDocTypeReadVersion>(head).SetValue(2);
    head.Render(io, true);

    RecHeader& rec = m_recHeader;
    SetText(GetChild<RecName>(rec), header.m_name);
    SetText(GetChild<RecDescription>(rec), header.m_description);
    SetEbmlDateFromFileTime(GetChild<RecStartTime>(rec), header.m_startTime);
    // The start time takes the place of an unknown end time, so the element is already there and
    // the header keeps its length when Close writes the real value.
    SetEbmlDateFromFileTime(GetChild<RecEndTime>(rec), header.m_endTime ? header.m_endTime : header.m_startTime);
    SetText(GetChild<RecCameraName>(rec), header.m_cameraName);
    if (header.m_bitrate)
        GetChild<RecBitrate>(rec).SetValue(header.m_bitrate);
    GetChild<RecCameraId>(rec).SetValue(header.m_cameraId);
    if (m_encrypted)
    {
        GetChild<RecEncryption>(rec).SetValue(1);
        uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
        CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const uint8_t*>(header.m_password.data()),
                                           header.m_password.size());
        GetChild<RecPwdDigest>(rec).CopyBuffer(digest, sizeof digest);
    }
    // Saved before rendering, so that Close can overwrite the header at the same place.
    m_recHeaderPosition = io.getFilePointer();
    rec.Render(io, true);

    if (m_signed)
    {
        SignatureSlot slot;
        GetChild<SignatureHash>(slot).SetValue(kSignatureHashKind);
        GetChild<SignatureAlgo>(slot).SetValue(kSignatureAlgorithm);
        GetChild<SignatureCertificate>(slot).SetValueUTF8(m_certificatePem);
        slot.Render(io, true);
        // Room for the first signature, filled in when the file is signed.
        SignatureData first;
        // The zeros are as long as the real signature will be, so Sign can later render the
        // element over the same bytes. The two offsets around it mark the range that the
        // signatures leave out.
        std::vector<uint8_t> zero(m_signatureLength, 0);
        SetSignatureContent(first, zero.data(), zero.size());
        m_firstSignatureStart = io.getFilePointer();
        first.Render(io, true);
        m_firstSignatureEnd = io.getFilePointer();
    }
}

void CMkvRecordingWriter::SState::WriteSegmentStart(const std::vector<SMkvTrack>& tracks)
{
    CFileIOCallback& io = *m_io;
    // The segment's size is known only at the end; an unknown size is
    // written now in eight bytes and replaced then.
    m_segment.SetSizeInfinite(true);
    m_segment.WriteHead(io, 8);
    m_segmentDataStart = io.getFilePointer();

    KaxInfo info;
    GetChild<KaxTimecodeScale>(info).SetValue(kMkvTimecodeScale);
    GetChild<KaxMuxingApp>(info).SetValueUTF8("Quillbeam");
    GetChild<KaxWritingApp>(info).SetValueUTF8("Quillbeam");
    info.Render(io, true);

    for (const SMkvTrack& track : tracks)
    {
        // Cannot be null here, because Open has already refused track numbers that have no kind.
        const MkvTrackKind* kind = FindMkvTrackKind(track.m_trackNumber);
        auto& entry = AddNewChild<KaxTrackEntry>(m_tracks);
        entry.SetGlobalTimecodeScale(kMkvTimecodeScale);
        GetChild<KaxTrackNumber>(entry).SetValue(track.m_trackNumber);
        GetChild<KaxTrackUID>(entry).SetValue(track.m_trackNumber);
        GetChild<KaxTrackType>(entry).SetValue(kind->m_trackType);
        GetChild<KaxCodecID>(entry).SetValue(kind->m_codecId);
        // Matches the LACING_NONE that WriteFrame passes: one frame in each block.
        GetChild<KaxTrackFlagLacing>(entry).SetValue(0);
        if (track.m_framePeriodMs > 0)
            GetChild<KaxTrackDefaultDuration>(entry).SetValue(static_cast<uint64_t>(track.m_framePeriodMs) *
                                                               kMkvTimecodeScale);
        if (kind->m_trackType == 1)
        {
            auto& video = GetChild<KaxTrackVideo>(entry);
            GetChild<KaxVideoPixelWidth>(video).SetValue(static_cast<uint64_t>(track.m_width));
            GetChild<KaxVideoPixelHeight>(video).SetValue(static_cast<uint64_t>(track.m_height));
            // Matroska uses 1 for interlaced and 2 for progressive; 0 would mean undetermined.
            GetChild<KaxVideoFlagInterlaced>(video).SetValue(track.m_interlaced ? 1 : 2);
        }
        else if (kind->m_trackType == 2)
        {
            auto& audio = GetChild<KaxTrackAudio>(entry);
            GetChild<KaxAudioSamplingFreq>(audio).SetValue(track.m_samplingRate);
            GetChild<KaxAudioChannels>(audio).SetValue(1);
        }
        // libmatroska creates these deprecated children but refuses to
        // render them.
        auto& children = entry.GetElementList();
        // Runs from the back, because removing an entry shifts those behind it. Remove takes the
        // pointer out of the list without freeing the element, hence the delete before it.
        for (size_t i = children.size(); i-- > 0;)
        {
            const EbmlId id(*children[i]);
            if (id == KaxTrackTimecodeScale::ClassInfos.GlobalId || id == KaxCodecDecodeAll::ClassInfos.GlobalId)
            {
                delete children[i];
                entry.Remove(i);
            }
        }
        // The entry is a child of m_tracks and stays at its address, so WriteFrame can look it up
        // by track number.
        m_trackEntries[track.m_trackNumber] = &entry;
    }
    m_tracks.Render(io, true);
}

int CMkvRecordingWriter::Open(const std::string& path, const SMkvRecordingHeader& header,
                              const std::vector<SMkvTrack>& tracks, const SSigningMaterial* signer,
                              const std::string& auditTrail)
{
    // A file that is still open is finished first, and its result is not reported.
    if (m_state)
        Close();
    // Checked before the file is created, so an unknown track number leaves no new file behind.
    for (const SMkvTrack& track : tracks)
        if (!FindMkvTrackKind(track.m_trackNumber) || track.m_trackNumber > 0xFFFF)
            return MkvWriterBadTrack;
    // Built up in a local pointer, so an early return below leaves the writer not open.
    auto state = std::make_unique<SState>();
    if (signer)
    {
        CertificateInfo info;
        // A key size above the capacity is refused, because Sign collects each signature in a
        // buffer of that fixed size.
        if (!CSigningHelper::GetCertificateInfo(signer->certificatePem, info) || info.keySize <= 0 ||
            static_cast<size_t>(info.keySize) > CSigningHelper::kSignatureCapacity)
        {
            AppLog().Log(LogLevel::Error, "MKV> The signing certificate cannot be used");
            return MkvWriterSigningFailed;
        }
        state->m_signed = true;
        state->m_certificatePem = signer->certificatePem;
        state->m_privateKeyPem = signer->privateKeyPem;
        state->m_passPhrase = signer->passPhrase.Copy();
        state->m_auditTrail = auditTrail;
        state->m_signatureLength = static_cast<size_t>(info.keySize);
    }
    // Read access is needed as well as write access, since Sign reads the finished data back to
    // hash it.
    if (!state->m_file.Open(path, CSimpleFile::modeReadWrite | CSimpleFile::modeCreate | CSimpleFile::shareDenyWrite))
    {
        AppLog().Log(LogLevel::Error, "MKV> Cannot create %s (error %d)", path.c_str(),
                     state->m_file.GetLastError());
        return MkvWriterCannotCreate;
    }
    state->m_path = path;
    state->m_header = header;
    if (!header.m_password.empty())
    {
        state->m_encrypted = true;
        RecPasswordKey(header.m_password, state->m_key);
    }
    state->m_io = std::make_unique<CFileIOCallback>(state->m_file);
    CFileIOCallback& io = *state->m_io;

    state->WriteHeads(header);
    state->WriteSegmentStart(tracks);
    // WriteSync works on m_state, so the state has to be handed over before the first marker is
    // written.
    m_state = std::move(state);
    int r = WriteSync();
    // The phases above return nothing, and a failed write in them shows up here through the
    // callback's flag.
    if (r != MkvWriterOk || io.Failed())
    {
        Abandon();
        return MkvWriterIoFailed;
    }
    return MkvWriterOk;
}

int CMkvRecordingWriter::WriteSync()
{
    // A marker is written after the track list and after each cluster, so each cluster lies
    // between two markers. CMkvLoopReader depends on that: it rejects a cluster that no marker
    // follows.
    SyncElem sync;
    sync.Render(*m_state->m_io, true);
    return m_state->m_io->Failed() ? MkvWriterIoFailed : MkvWriterOk;
}

int CMkvRecordingWriter::StartCluster(int64_t timecodeMs)
{
    SState& s = *m_state;
    s.m_cluster = std::make_unique<KaxCluster>();
    s.m_cluster->SetParent(s.m_segment);
    s.m_cluster->SetPreviousTimecode(0, static_cast<int64_t>(kMkvTimecodeScale));
    s.m_clusterStartMs = timecodeMs;
    s.m_clusterBytes = 0;
    return MkvWriterOk;
}

int CMkvRecordingWriter::FlushCluster()
{
    SState& s = *m_state;
    // With no cluster started there is nothing to write, so a file without frames closes normally.
    if (!s.m_cluster)
        return MkvWriterOk;
    s.m_cluster->Render(*s.m_io, s.m_cues, true);
    s.m_cluster->ReleaseFrames();
    s.m_cluster.reset();
    // The failure flag tested in there also covers the cluster rendered above, whose own result is
    // not looked at.
    return WriteSync();
}

int CMkvRecordingWriter::WriteFrame(const StreamFrame& frame)
{
    if (!m_state)
        return MkvWriterNotOpen;
    SState& s = *m_state;
    auto entry = s.m_trackEntries.find(frame.m_trackNumber);
    // A frame before the recording's start is refused, since its negative time would turn into a
    // huge value when it is cast to unsigned below.
    if (entry == s.m_trackEntries.end() || !frame.m_data || frame.m_length == 0 || frame.m_time < s.m_header.m_startTime)
        return MkvWriterBadFrame;
    // Times are in units of 100 ns: a frame 15,400,000 units after the start gets 1540 ms.
    const int64_t timecodeMs = (frame.m_time - s.m_header.m_startTime) / 10000;
    // Limited to video tracks, so that key frames on an audio track do not end clusters.
    const bool key = frame.m_frameKind == FrameKey && IsMkvVideoTrackType(frame.m_trackNumber);
    if (s.m_cluster)
    {
        const int64_t span = timecodeMs - s.m_clusterStartMs;
        // A video key frame 1200 ms into the cluster starts a new one, while other frames keep
        // joining the old one until 30,000 ms. A negative span means that the frame is older than
        // the cluster's start. Flushing happens before the frame is added, so a single frame above
        // the byte limit still gets a cluster of its own.
        if ((key && span >= kClusterSpanMs) || span >= kClusterMaxSpanMs || span < 0 ||
            s.m_clusterBytes + frame.m_length > kClusterMaxBytes)
        {
            int r = FlushCluster();
            if (r != MkvWriterOk)
                return r;
        }
    }
    if (!s.m_cluster)
        StartCluster(timecodeMs);
    const uint8_t* data = frame.m_data;
    uint32_t length = frame.m_length;
    if (s.m_encrypted)
    {
        // The block as the reader decrypts it: length, bytes, zero padding.
        std::vector<uint8_t>& block = s.m_block;
        std::fill(block.begin(), block.end(), 0);
        // Rounds the four length bytes and the data up to a multiple of 16: a frame of 100 bytes
        // needs 104 and gets 112. The padding is zero already, so only the length and the data
        // have to be copied in.
        block.assign((4 + static_cast<size_t>(frame.m_length) + 15) / 16 * 16, 0);
        RecPutU32(block.data(), frame.m_length);
        std::memcpy(block.data() + 4, frame.m_data, frame.m_length);
        if (!RecEncrypt(s.m_key, block.data(), block.size()))
            return MkvWriterIoFailed;
        data = block.data();
        length = static_cast<uint32_t>(block.size());
    }
    // The last argument makes the buffer copy the bytes. It has to, because the cluster is written
    // later, when the caller's frame and m_block may already hold other data.
    DataBuffer* buffer = new DataBuffer(const_cast<uint8_t*>(data), length, nullptr, true);
    KaxBlockGroup* group = nullptr;
    s.m_cluster->AddFrame(*entry->second, static_cast<uint64_t>(timecodeMs) * kMkvTimecodeScale, *buffer, group,
                          LACING_NONE);
    // Counts the bytes as stored, which for an encrypted frame includes the length field and the
    // padding.
    s.m_clusterBytes += length;
    // Takes the maximum, because frames of different tracks may arrive out of time order.
    s.m_lastFrameTime = std::max(s.m_lastFrameTime, frame.m_time);
    s.m_anyFrame = true;
    return MkvWriterOk;
}

int CMkvRecordingWriter::Close()
{
    if (!m_state)
        return MkvWriterNotOpen;
    SState& s = *m_state;
    // An error skips the steps below but not the final Abandon, so the writer is closed in either
    // case.
    int r = FlushCluster();

    // The header's end time, now that it is known; the header keeps its size.
    if (r == MkvWriterOk && !s.m_header.m_endTime && s.m_anyFrame)
    {
        // The position is put back afterwards, because Sign and the size calculation both take the
        // current position as the end of the data.
        uint64_t end = s.m_io->getFilePointer();
        SetEbmlDateFromFileTime(GetChild<RecEndTime>(s.m_recHeader), s.m_lastFrameTime);
        s.m_io->setFilePointer(static_cast<int64_t>(s.m_recHeaderPosition), seek_beginning);
        s.m_recHeader.Render(*s.m_io, true);
        s.m_io->setFilePointer(static_cast<int64_t>(end), seek_beginning);
    }
    // Runs after the header has been rewritten, since the first signature covers the header's
    // bytes.
    if (r == MkvWriterOk && s.m_signed)
        r = Sign();
    if (r == MkvWriterOk)
    {
        uint64_t end = s.m_io->getFilePointer();
        // For a signed file this writes the same size again: Sign has already set it with the tail
        // included, so the hashed bytes do not change.
        s.m_segment.ForceSize(end - s.m_segmentDataStart);
        s.m_segment.OverwriteHead(*s.m_io);
        if (s.m_io->Failed() || !s.m_file.Flush())
            r = MkvWriterIoFailed;
    }
    // Logged before Abandon, which frees the path.
    if (r != MkvWriterOk)
        AppLog().Log(LogLevel::Error, "MKV> Writing %s failed: %s", s.m_path.c_str(), MkvWriterErrorText(r));
    Abandon();
    return r;
}

// Signs the finished data: the first signature covers everything before
// it, the last one every byte but the first signature, the final one the
// last signature's content and the audit trail. The segment's size is
// part of the signed bytes, so it is set before hashing.
int CMkvRecordingWriter::Sign()
{
    SState& s = *m_state;
    CFileIOCallback& io = *s.m_io;
    const CSecret& passPhrase = s.m_passPhrase;
    // Holds a reference to the pass phrase in the state, which outlives the helper created below.
    PassPhraseCallback callback = [&passPhrase](char* buffer, int size, int32_t) {
        return CopyPassPhrase(passPhrase, buffer, size);
    };
    std::unique_ptr<CSigningHelper> helper;
    if (CSigningHelper::Create(s.m_certificatePem, s.m_privateKeyPem, callback, 0, CSigningHelper::kDigestMd5Sha1,
                               helper) != AuditOk)
        return MkvWriterSigningFailed;
    if (!helper->CanSign())
        return MkvWriterSigningFailed;

    // The tail's sizes follow from the signature length alone.
    std::vector<uint8_t> zero(s.m_signatureLength, 0);
    LastSignature last;
    SetSignatureContent(last, zero.data(), zero.size());
    AuditTrail trail;
    trail.SetValueUTF8(s.m_auditTrail);
    FinalSignature final;
    SetSignatureContent(final, zero.data(), zero.size());
    const std::vector<uint8_t> trailBytes = RenderToMemory(trail);
    const uint64_t tailStart = io.getFilePointer();
    const uint64_t tailSize = RenderToMemory(last).size() + trailBytes.size() + RenderToMemory(final).size();
    // Counts the tail that is not written yet. The segment's head lies inside the second hashed
    // range, so it must hold its final size before hashing begins.
    s.m_segment.ForceSize(tailStart + tailSize - s.m_segmentDataStart);
    s.m_segment.OverwriteHead(io);
    if (io.Failed())
        return MkvWriterIoFailed;

    std::vector<uint8_t> chunk(kHashChunk);
    // Feeds the bytes from `from` up to but not including `to` into the helper, one chunk at a
    // time. A range of 2.5 MiB takes reads of 1, 1 and 0.5 MiB. A short read counts as an error,
    // because the range has already been written.
    auto hashRange = [&](uint64_t from, uint64_t to) {
        while (from < to)
        {
            int64_t want = static_cast<int64_t>(std::min<uint64_t>(to - from, chunk.size()));
            int64_t got = s.m_file.ReadAt(static_cast<int64_t>(from), chunk.data(), want);
            if (got != want)
                return false;
            helper->Update(chunk.data(), static_cast<size_t>(got));
            from += static_cast<uint64_t>(got);
        }
        return true;
    };
    uint8_t signature[CSigningHelper::kSignatureCapacity];
    size_t length = sizeof signature;
    if (!hashRange(0, s.m_firstSignatureStart))
        return MkvWriterIoFailed;
    // A signature of another length would not fit the reserved slot, and the segment size set
    // above would be wrong, so it is refused.
    if (!helper->Sign(signature, length) || length != s.m_signatureLength)
        return MkvWriterSigningFailed;
    SignatureData first;
    SetSignatureContent(first, signature, length);
    // The position is set explicitly, because the writing position still stands at the segment's
    // head.
    io.setFilePointer(static_cast<int64_t>(s.m_firstSignatureStart), seek_beginning);
    first.Render(io, true);

    // The digest is not restarted after the first signature, so this range adds to the bytes
    // already hashed and the result covers both.
    if (!hashRange(s.m_firstSignatureEnd, tailStart))
        return MkvWriterIoFailed;
    // The length goes in as the buffer's capacity and comes back as the signature's length, so it
    // is set anew before each call.
    length = sizeof signature;
    if (!helper->Sign(signature, length) || length != s.m_signatureLength)
        return MkvWriterSigningFailed;
    SetSignatureContent(last, signature, length);

    // Starts a fresh digest, so that the final signature covers just the two items below and not
    // the file's data again.
    if (helper->SetDigest(CSigningHelper::kDigestMd5Sha1) != AuditOk)
        return MkvWriterSigningFailed;
    // Hashes the element's content, with its four leading zero bytes but without its ID and size.
    // The audit trail below goes in as rendered, with both.
    helper->Update(last.GetBuffer(), last.GetSize());
    helper->Update(trailBytes.data(), trailBytes.size());
    length = sizeof signature;
    if (!helper->Sign(signature, length) || length != s.m_signatureLength)
        return MkvWriterSigningFailed;
    SetSignatureContent(final, signature, length);

    // The tail goes exactly where the hashed data ends, in the order in which it was measured. The
    // position then stands at the end of the file, where Close reads it.
    io.setFilePointer(static_cast<int64_t>(tailStart), seek_beginning);
    last.Render(io, true);
    // Writes the very bytes that were hashed instead of rendering the element a second time.
    io.write(trailBytes.data(), trailBytes.size());
    final.Render(io, true);
    return io.Failed() ? MkvWriterIoFailed : MkvWriterOk;
}
