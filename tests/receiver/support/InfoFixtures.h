// Recordings for the receiver's information tests, made at test time:
// an MPEG-4 stream encoded by ffmpeg, written as ".rec" images (RFLE,
// RFL2 plain, protected or bound to a password by the trailer) and
// Matroska recordings (plain or encrypted) by the project's writers.
#pragma once

#include "tests/media/RecTestUtil.h"

#include "audit/CSigningSettings.h"

#include <string>

struct InfoRecSpec
{
    int m_generation = RecGenerationRfl2;
    bool m_encrypted = false;
    bool m_passwordDigest = false;
    std::string m_password;
    std::string m_description = "Gate north";
};

class CInfoFixtures
{
public:
    explicit CInfoFixtures(const std::string& dir) : m_dir(dir) {}

    // The MPEG-4 stream of `frames` pictures (group of 12), encoded once.
    const EncodedStream* Stream();
    std::string RecImage(const std::string& name, const InfoRecSpec& spec);
    std::string Matroska(const std::string& name, const std::string& password = std::string());
    // A Matroska recording of the stream signed with `signer`, carrying
    // `auditTrail` (UTF-8 XML).
    std::string SignedMatroska(const std::string& name, const SSigningMaterial& signer,
                               const std::string& auditTrail = std::string());
    // A simple EBML image over the clusters of a plain Matroska recording.
    std::string SimpleEbml(const std::string& name, const std::wstring& description);
    // A self-signed RSA certificate and key made by openssl.
    bool MakeSigner(const std::string& name, SSigningMaterial& material);

    static constexpr int kFrames = 50;

private:
    std::string m_dir;
    bool m_encoded = false;
    bool m_failed = false;
    EncodedStream m_stream;
};
