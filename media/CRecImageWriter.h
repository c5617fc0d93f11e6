// Writes ".rec" images of both generations: the header, fixed-size records
// (payload scrambled with the record's key word and, in "RFL2" images,
// AES-encrypted under the password), and for "RFL2" the integrity trailer
// with the MD5 digest of (the password when the header says so, the
// header, every record). Used to cut a recording out into one file.
//
// One thread at a time. The header is rewritten with the record count and
// the end time when the image is closed; nothing of an image whose Close
// failed should be trusted.
#pragma once

#include "base/CSimpleFile.h"
#include "media/MediaResult.h"
#include "media/RecImageFormat.h"
#include "media/RecPayloadCipher.h"

#include <cstdint>
#include <string>
#include <vector>

class CRecImageWriter
{
public:
    struct Options
    {
        int m_generation = RecGenerationRfl2;
        int32_t m_payloadKiB = 64; // the loop's sector size / 1024
        std::string m_name;        // UTF-8
        std::string m_description; // UTF-8
        int64_t m_startTime = 0;   // 100 ns since 1601-01-01 UTC
        int64_t m_endTime = 0;     // 0: the time of the last record
        bool m_scrambled = false;
        bool m_encrypted = false;      // "RFL2" only
        bool m_passwordDigest = false; // "RFL2" only
        std::string m_password;        // UTF-8
        // "RFL2": false leaves the trailer's digest zero, as an image made
        // without integrity has it.
        bool m_sealed = true;
    };

    CRecImageWriter() = default;
    ~CRecImageWriter();
    CRecImageWriter(const CRecImageWriter&) = delete;
    CRecImageWriter& operator=(const CRecImageWriter&) = delete;

    // Creates (truncates) the file. E_INVALIDARG for a payload size of 0 or
    // above 65536 KiB, encryption or a password-bound digest asked of an
    // "RFLE" image, or protection asked without a password; E_FAIL when the
    // file cannot be written.
    HRESULT Open(const std::string& path, const Options& options);
    // Appends one record: the header's magic follows the generation; the
    // payload (at most the payload size) is padded with zeros.
    // E_INVALIDARG for a longer payload, E_FAIL on a write error or when
    // nothing is open.
    HRESULT WriteRecord(const RecRecordHeader& header, const void* payload, size_t length);
    // Rewrites the header, appends the trailer ("RFL2") and closes.
    HRESULT Close();

    int32_t GetRecordCount() const { return m_header.m_recordCount; }

private:
    HRESULT WriteTrailer();
    void Abandon();

    CSimpleFile m_file;
    RecImageHeader m_header;
    std::string m_password;
    uint8_t m_key[kRecKeyBytes] = {};
    std::vector<uint8_t> m_record;
    int64_t m_firstTime = 0;
    int64_t m_lastTime = 0;
    bool m_endGiven = false;
    bool m_sealed = true;
};
