// The common base of the read-only file views over one recording of an open
// loop: the views are handed to the recording reader and the exporters as
// ordinary files (CSimpleFile), whose bytes are computed from the loop's
// sectors while they are read. Writing, locking and reopening by name do
// nothing or fail; reading, seeking, the position and the length are the
// derived view's.
//
// Threads: a view is used by one thread at a time.
#pragma once

#include "base/CSimpleFile.h"
#include "media/RecPayloadCipher.h"

#include <cstdint>
#include <memory>
#include <string>

class CMetaFileSystem2;
class CMFCRecordings;

// A use of a loop counted in a registry of open loops; destroying it gives
// the use back, so a loop stays open as long as a view holds one.
class CLoopUse
{
public:
    virtual ~CLoopUse() = default;
};

// What a view is asked to open. Built by the registry of open loops.
struct LoopFileOpenParams
{
    CMetaFileSystem2* fileSystem = nullptr; // the open loop; not owned
    std::string name;                       // the recording's name in the loop, UTF-8
    int32_t start = 0;                      // seconds since 1970-01-01 UTC; 0: from the beginning
    int32_t end = 0;                        // seconds since 1970-01-01 UTC; 0: to the end
    std::string password;                   // UTF-8; empty by default
    uint8_t encrypt = 0;                    // encrypt ".rec" payloads with the password
    uint8_t flag = 1;                       // not read by the views
    uint8_t integrity = 1;                  // append an MD5 digest to the ".rec" image
    CMFCRecordings* registry = nullptr;     // the registry that made the view, or null
    int32_t ageLimit = 0;                   // seconds; 0 none
};

class CMFCLoopFileBase : public CSimpleFile
{
public:
    CMFCLoopFileBase() = default;
    ~CMFCLoopFileBase() override = default;

    // A view opens only through OpenRecording.
    bool Open(const std::string& name, uint32_t flags) override;
    int64_t Write(const void* buffer, int64_t count) override;
    bool SetLength(int64_t length) override;
    bool Flush() override;
    void SetFilePath(const std::string& path) { m_name = path; }

    // 0, E_FAIL, or a negative result of the file system or of the stream.
    virtual int OpenRecording(const LoopFileOpenParams& params) = 0;
    // Opens as OpenRecording; the view's whole content is then the decimal
    // text of the image's length.
    virtual int OpenLengthOnly(const LoopFileOpenParams& params) = 0;
    virtual bool IsViewOpen() const = 0;

    // Keeps the loop in use until the view closes (or is destroyed).
    void HoldLoopUse(std::unique_ptr<CLoopUse> use) { m_loopUse = std::move(use); }
    bool HoldsLoopUse() const { return m_loopUse != nullptr; }

    // With encryption asked and a non-empty password the payload key is
    // MD5 of the password's bytes and payloads are encrypted; otherwise not.
    void SetPayloadKey(bool encrypt, const std::string& password);
    bool IsEncrypting() const { return m_encrypt; }

protected:
    // Called by the views' Close.
    void DropLoopUse() { m_loopUse.reset(); }

    uint8_t m_payloadKey[kRecKeyBytes] = {};
    bool m_encrypt = false;

private:
    std::unique_ptr<CLoopUse> m_loopUse;
};
