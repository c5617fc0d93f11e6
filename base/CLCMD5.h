// MD5 (RFC 1321) digests: incremental and one-shot, binary and lower-case
// hex. MD5 stays where file formats and stored values need it; it is not
// used to protect anything new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CLCMD5
{
public:
    CLCMD5();
    ~CLCMD5();
    CLCMD5(const CLCMD5&) = delete;
    CLCMD5& operator=(const CLCMD5&) = delete;

    void Init();
    void Update(const void* data, size_t size);
    // Writes the 16-byte digest and starts over.
    void Final(uint8_t digest[16]);
    std::string FinalHex();

    static void Digest(const void* data, size_t size, uint8_t digest[16]);
    static std::string DigestHex(const void* data, size_t size);
    static std::string ToHex(const uint8_t* bytes, size_t size);

private:
    struct Ctx;
    std::unique_ptr<Ctx> m_ctx;
};
