// Version texts of the program from its compiled-in version information.
#include "app/CVersionInfo.h"

#include "base/StringUtils.h"

#include <cstdio>
#include <ctime>

namespace
{
// Copies a program's version strings, with null turned into empty text, and builds the display
// texts from them. Load resets the object before filling it, and Instance does this once for the
// program's own data. The product version is parsed from its text and packed into one integer, so
// versions can be compared as plain numbers.
std::string Text(const char* value)
{
    return value ? std::string(value) : std::string();
}
} // namespace

CVersionInfo& CVersionInfo::Instance()
{
    static CVersionInfo info = [] {
        CVersionInfo v;
        v.Load(ProgramVersionResource());
        return v;
    }();
    return info;
}

void CVersionInfo::Load(const SVersionResource& r)
{
    *this = CVersionInfo();
    m_companyName = Text(r.companyName);
    m_fileDescription = Text(r.fileDescription);
    m_fileVersion = Text(r.fileVersionText);
    m_internalName = Text(r.internalName);
    m_legalCopyright = Text(r.legalCopyright);
    m_comments = Text(r.comments);
    m_originalFilename = Text(r.originalFilename);
    m_productName = Text(r.productName);
    m_productVersion = Text(r.productVersionText);
    m_specialBuild = Text(r.specialBuild);
    m_privateBuild = Text(r.privateBuild);

    // Zero is a valid time; a negative one, or a failed conversion, leaves the text empty.
    if (r.buildTime >= 0)
    {
        time_t t = static_cast<time_t>(r.buildTime);
        struct tm local;
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
        if (localtime_r(&t, &local))
            m_buildTime = StringFormat("%.4d-%.2d-%.2d %.2d:%.2d", local.tm_year + 1900, local.tm_mon + 1,
                                       local.tm_mday, local.tm_hour, local.tm_min);
    }

    const int a = r.fileVersion[0], b = r.fileVersion[1], c = r.fileVersion[2], d = r.fileVersion[3];
    m_fullVersion = StringFormat("%s ver. %d.%d.%d.%d %s", m_productName.c_str(), a, b, c, d, m_specialBuild.c_str());
    m_shortVersion = StringFormat("ver. %d.%d.%d.%d", a, b, c, d);
    m_buildNumber = c;
    m_loaded = true;
}

uint64_t CVersionInfo::GetProductVersionNumber() const
{
    // Numbers that sscanf does not reach stay 0: "5,2" gives 5, 2, 0, 0.
    unsigned short n[4] = {0, 0, 0, 0};
    std::sscanf(m_productVersion.c_str(), "%hu,%hu,%hu,%hu", &n[0], &n[1], &n[2], &n[3]);
    return CombineVersionNumbers(n);
}

uint64_t CombineVersionNumbers(const unsigned short numbers[4])
{
    // Each number is widened before the shift, which would not fit an int. 1, 2, 3, 4 gives
    // 0x0001000200030004.
    return (uint64_t(numbers[0]) << 48) | (uint64_t(numbers[1]) << 32) | (uint64_t(numbers[2]) << 16) |
           uint64_t(numbers[3]);
}
