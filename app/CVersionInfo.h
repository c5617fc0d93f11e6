// Version information of the program: the texts and numbers compiled into
// it (the stand-in for an executable's version resource), and the version
// texts shown by the about box, written by the DVD writer and compared with
// a language pack's version.
#pragma once

#include <cstdint>
#include <string>

// The version information a program carries. String values may be null.
struct SVersionResource
{
    uint16_t fileVersion[4];    // major, minor, build, revision
    uint16_t productVersion[4]; // the same order
    const char* companyName;
    const char* fileDescription;
    const char* fileVersionText;
    const char* internalName;
    const char* legalCopyright;
    const char* comments;
    const char* originalFilename;
    const char* productName;
    const char* productVersionText; // "%hu,%hu,%hu,%hu"
    const char* specialBuild;
    const char* privateBuild;
    int64_t buildTime; // link time in seconds since 1970, negative when unknown
};

// Four 16-bit version numbers as one 64-bit number, the first in the top bits.
uint64_t CombineVersionNumbers(const unsigned short numbers[4]);

// The version information compiled into this program.
const SVersionResource& ProgramVersionResource();

class CVersionInfo
{
public:
    CVersionInfo() = default;

    // The process-wide instance, loaded from the program's own information.
    static CVersionInfo& Instance();

    // Fills every member from the information; nothing is left of an
    // earlier load.
    void Load(const SVersionResource& resource);

    bool IsLoaded() const { return m_loaded; }
    // ProductVersion as four 16-bit numbers, the first in the top 16 bits.
    uint64_t GetProductVersionNumber() const;

    const std::string& CompanyName() const { return m_companyName; }
    const std::string& FileDescription() const { return m_fileDescription; }
    const std::string& FileVersion() const { return m_fileVersion; }
    const std::string& InternalName() const { return m_internalName; }
    const std::string& LegalCopyright() const { return m_legalCopyright; }
    const std::string& Comments() const { return m_comments; }
    const std::string& OriginalFilename() const { return m_originalFilename; }
    const std::string& ProductName() const { return m_productName; }
    const std::string& ProductVersion() const { return m_productVersion; }
    const std::string& SpecialBuild() const { return m_specialBuild; }
    const std::string& PrivateBuild() const { return m_privateBuild; }
    // "<ProductName> ver. a.b.c.d <SpecialBuild>"
    const std::string& FullVersion() const { return m_fullVersion; }
    // "ver. a.b.c.d"
    const std::string& ShortVersion() const { return m_shortVersion; }
    // "YYYY-MM-DD hh:mm" in local time, empty when unknown.
    const std::string& BuildTime() const { return m_buildTime; }
    int BuildNumber() const { return m_buildNumber; }

private:
    bool m_loaded = false;
    std::string m_companyName;
    std::string m_fileDescription;
    std::string m_fileVersion;
    std::string m_internalName;
    std::string m_legalCopyright;
    std::string m_comments;
    std::string m_originalFilename;
    std::string m_productName;
    std::string m_productVersion;
    std::string m_specialBuild;
    std::string m_privateBuild;
    std::string m_fullVersion;
    std::string m_shortVersion;
    std::string m_buildTime;
    int m_buildNumber = 0;
};
