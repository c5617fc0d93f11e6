#include "tests/receiver/support/InfoFixtures.h"

#include "media/CSelvoRecFilter.h"
#include "media/MkvTrackNumbers.h"

const EncodedStream* CInfoFixtures::Stream()
{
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
