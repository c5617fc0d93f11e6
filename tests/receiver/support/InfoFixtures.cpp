/*
 * Writes recordings in several containers, all from one short encoded stream that the first
 * request makes and later ones share. The recording methods put a file named after their argument
 * into m_dir and return its path, or an empty string when encoding or writing fails. MakeSigner
 * supplies the key and certificate that SignedMatroska takes.
 */
#include "tests/receiver/support/InfoFixtures.h"

#include "media/CMkvRecordingWriter.h"
#include "media/CSelvoRecFilter.h"
#include "tests/support/TempDir.h"
#include "media/MkvTrackNumbers.h"

const EncodedStream* CInfoFixtures::Stream()
{
    // A failure is remembered like a success, so after one failed encoding later calls return null
    // at once instead of running the encoder again.
    if (!m_encoded && !m_failed)
    {
        m_failed = !EncodeStream(m_dir, "mpeg4", "m4v", kFrames, 12, m_stream);
        m_encoded = !m_failed;
    }
    return m_encoded ? &m_stream : nullptr;
}

std::string CInfoFixtures::RecImage(const std::string& name, const InfoRecSpec& spec)
{
    const EncodedStream* stream = Stream();
    if (stream == nullptr)
        return std::string();
    RecImageSpec image;
    image.m_compression = 6;
    image.m_options.m_generation = spec.m_generation;
    image.m_options.m_payloadKiB = 2;
    image.m_options.m_name = name;
    image.m_options.m_description = spec.m_description;
    image.m_options.m_encrypted = spec.m_encrypted;
    image.m_options.m_passwordDigest = spec.m_passwordDigest;
    image.m_options.m_password = spec.m_password;
    const std::string path = m_dir + "/" + name + ".rec";
    // The path is returned only when the image was written, so callers can test for an empty
    // string alone.
    return WriteRecImage(path, image, *stream) ? path : std::string();
}

std::string CInfoFixtures::Matroska(const std::string& name, const std::string& password)
{
    const EncodedStream* stream = Stream();
    if (stream == nullptr)
        return std::string();
    const std::string path = m_dir + "/" + name + ".mkv";
    return WriteMkvRecording(path, *stream, CodecMpeg4, password) ? path : std::string();
}

// Drives the writer picture by picture. Signer and audit trail are handed over at Open, before the
// first frame, and the recording counts as made only when Close succeeds as well.
std::string CInfoFixtures::SignedMatroska(const std::string& name, const SSigningMaterial& signer,
                                          const std::string& auditTrail)
{
    const EncodedStream* stream = Stream();
    if (stream == nullptr)
        return std::string();
    SMkvRecordingHeader header;
    header.m_name = L"Gate";
    header.m_description = L"Signed gate";
    header.m_cameraId = 78;
    header.m_startTime = kTestStart;
    SMkvTrack track;
    // Each frame below carries this same number, which ties it to the one track declared at Open.
    track.m_trackNumber = MakeMkvTrackNumber(CodecMpeg4, 0);
    track.m_width = 176;
    track.m_height = 144;
    track.m_framePeriodMs = 40;
    const std::string path = m_dir + "/" + name + ".mkv";
    CMkvRecordingWriter writer;
    if (writer.Open(path, header, {track}, &signer, auditTrail) != MkvWriterOk)
        return std::string();
    for (const auto& p : stream->m_pictures)
    {
        StreamFrame f;
        // The cast only satisfies the non-const field; the bytes still belong to m_stream, which
        // lives as long as this object.
        f.m_data = const_cast<uint8_t*>(p.m_bytes.data());
        f.m_length = static_cast<uint32_t>(p.m_bytes.size());
        f.m_time = p.m_time;
        f.m_frameKind = p.m_key ? FrameKey : FrameOther;
        f.m_trackNumber = track.m_trackNumber;
        f.m_codecKind = CodecMpeg4;
        if (writer.WriteFrame(f) != MkvWriterOk)
            return std::string();
    }
    return writer.Close() == MkvWriterOk ? path : std::string();
}

std::string CInfoFixtures::SimpleEbml(const std::string& name, const std::wstring& description)
{
    // The source stays in the directory beside the result: "loop" leaves loop-source.mkv and
    // loop.ebml.
    const std::string mkv = Matroska(name + "-source");
    if (mkv.empty())
        return std::string();
    RawRecordingInfo raw;
    raw.m_name = L"Loop recording";
    raw.m_description = description;
    raw.m_cameraId = 79;
    raw.m_startTime = kTestStart;
    raw.m_endTime = kTestStart + 20000000;
    raw.m_width = 176;
    raw.m_height = 144;
    raw.m_framePeriodMs = 40;
    raw.m_codecKind = CodecMpeg4;
    const std::string path = m_dir + "/" + name + ".ebml";
    return WriteSimpleEbmlImage(path, mkv, raw) ? path : std::string();
}

bool CInfoFixtures::MakeSigner(const std::string& name, SSigningMaterial& material)
{
    const std::string key = m_dir + "/" + name + "_key.pem";
    const std::string cert = m_dir + "/" + name + "_cert.pem";
    int status = 0;
    // With -nodes the key is written without a passphrase, so openssl does not stop to ask for one
    // and the PEM text is usable as read.
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                   "' -subj /CN=" + name + " -days 30 2>/dev/null",
               &status);
    if (status != 0)
        return false;
    material.certificatePem = ReadFileText(cert);
    material.privateKeyPem = ReadFileText(key);
    // By now both fields have been overwritten, even when the result is false.
    return !material.certificatePem.empty() && !material.privateKeyPem.empty();
}
