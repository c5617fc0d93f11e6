// Value leaves of the XML data binding: their text forms and parsing.
#include "audit/XValues.h"

#include "base/LCTime.h"
#include "base/StringUtils.h"

#include <arpa/inet.h>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{
bool IsXmlSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

void TrimWide(std::wstring& text)
{
    size_t begin = 0;
    while (begin < text.size() && IsXmlSpace(text[begin]))
        ++begin;
    size_t end = text.size();
    while (end > begin && IsXmlSpace(text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);
}

void AsciiToWide(const char* text, std::wstring& out)
{
    out.clear();
    for (; *text; ++text)
        out.push_back(static_cast<unsigned char>(*text));
}

// Decimal with optional sign, as the C library's atoi reads it, without its
// overflow hazard: the value saturates at 64 bits.
int64_t ParseDecimal(const char* text)
{
    return std::strtoll(text, nullptr, 10);
}

const SActionTypeEntry kActionTypes[XActionType::kCount] = {
    {"Unknown", "Unknown"},
    {"Download", "Download"},
    {"Extract", "Extract"},
    {"Snapshot", "Snapshot"},
    {"Flip", "Flip"},
    {"Mirror", "Mirror"},
    {"Rotate", "Rotate"},
    {"Rotate 90", "Rotate 90"},
    {"Negative", "Negative"},
    {"Black and White", "Black & White"},
    {"Threshold", "Threshold"},
    {"Lighten", "Lighten"},
    {"Darken", "Darken"},
    {"Contrast", "Contrast"},
    {"Sharpen", "Sharpen"},
    {"Gamma", "Gamma"},
    {"Cut region", "Cut region"},
    {"Clear", "Clear"},
    {"Blur", "Blur"},
    {"Unsharp mask", "Unsharp mask"},
    {"Smooth median", "Smooth median"},
    {"Smooth", "Smooth"},
    {"Smooth gauss", "Smooth gauss"},
    {"Sharpen", "Sharpen"},
    {"Stronger sharpen", "Stronger sharpen"},
    {"Emboss edges", "Emboss edges"},
    {"Horizontal and vertical edges", "Horizontal and vertical edges"},
    {"All direction edges", "All direction edges"},
    {"Horizontal edges", "Horizontal edges"},
    {"Vertical edges", "Vertical edges"},
    {"Contrast", "Contrast"},
    {"Manual deinterlace", "Manual deinterlace"},
};
} // namespace

bool XValue::TakePresence(const XValue& other)
{
    if (other.IsPresent())
    {
        SetPresent(true);
        return true;
    }
    SetPresent(false);
    return false;
}

// ---- XString

void XString::SetText(const char* utf8)
{
    if (!utf8)
    {
        m_value.clear();
        SetPresent(false);
        return;
    }
    m_value = Utf8StringToWString(utf8);
    SetPresent(true);
}

void XString::GetText(std::wstring& out) const
{
    out.clear();
    out.reserve(m_value.size());
    for (size_t i = 0; i < m_value.size(); ++i)
    {
        wchar_t c = m_value[i];
        switch (c)
        {
        case L'\r':
            if (i + 1 < m_value.size() && m_value[i + 1] == L'\n')
                break; // the LF that follows stands for the pair
            out.push_back(L'\n');
            break;
        case L'"':
            out += L"&quot;";
            break;
        case L'&':
            out += L"&amp;";
            break;
        case L'\'':
            out += L"&apos;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        default:
            out.push_back(c);
            break;
        }
    }
    TrimWide(out);
}

void XString::SetValue(const std::wstring& value)
{
    m_value = value;
    SetPresent(true);
}

void XString::SetValueUtf8(const std::string& utf8)
{
    SetValue(Utf8StringToWString(utf8));
}

std::string XString::GetValueUtf8() const
{
    return WStringToUtf8String(m_value);
}

void XString::Assign(const XString& other)
{
    if (TakePresence(other))
        m_value = other.m_value;
}

// ---- XInt

void XInt::SetText(const char* utf8)
{
    if (!utf8)
    {
        m_value = 0;
        SetPresent(false);
        return;
    }
    // Kept modulo 2^32, so the unsigned text of a negative value reads back
    // as the same 32 bits.
    m_value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ParseDecimal(utf8))));
    SetPresent(true);
}

void XInt::GetText(std::wstring& out) const
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<uint32_t>(m_value));
    AsciiToWide(text, out);
}

void XInt::SetValue(int32_t value)
{
    m_value = value;
    SetPresent(true);
}

void XInt::Assign(const XInt& other)
{
    if (TakePresence(other))
        m_value = other.m_value;
}

// ---- XInt64

void XInt64::SetText(const char* utf8)
{
    if (!utf8)
    {
        m_value = 0;
        SetPresent(false);
        return;
    }
    m_value = ParseDecimal(utf8);
    SetPresent(true);
}

void XInt64::GetText(std::wstring& out) const
{
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, m_value);
    AsciiToWide(text, out);
}

void XInt64::SetValue(int64_t value)
{
    m_value = value;
    SetPresent(true);
}

void XInt64::Assign(const XInt64& other)
{
    if (TakePresence(other))
        m_value = other.m_value;
}

// ---- XBool

void XBool::SetText(const char* utf8)
{
    if (!utf8)
    {
        m_value = false;
        SetPresent(false);
        return;
    }
    m_value = std::strcmp(utf8, "true") == 0;
    SetPresent(true);
}

void XBool::GetText(std::wstring& out) const
{
    out = m_value ? L"true" : L"false";
}

void XBool::SetValue(bool value)
{
    m_value = value;
    SetPresent(true);
}

void XBool::Assign(const XBool& other)
{
    if (TakePresence(other))
        m_value = other.m_value;
}

// ---- XIpAddress

void XIpAddress::SetText(const char* utf8)
{
    if (!utf8)
    {
        m_value = 0;
        SetPresent(false);
        return;
    }
    m_value = inet_addr(utf8);
    SetPresent(true);
}

void XIpAddress::GetText(std::wstring& out) const
{
    in_addr addr{};
    addr.s_addr = m_value;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    AsciiToWide(text, out);
}

void XIpAddress::SetValue(uint32_t networkOrder)
{
    m_value = networkOrder;
    SetPresent(true);
}

void XIpAddress::Assign(const XIpAddress& other)
{
    if (TakePresence(other))
        m_value = other.m_value;
}

// ---- XGuid

bool XGuid::ParseGuid(const char* text, SGuid& out)
{
    unsigned int d1 = 0;
    unsigned short d2 = 0, d3 = 0, b[8] = {};
    int n = std::sscanf(text, "{%8x-%4hx-%4hx-%2hx%2hx-%2hx%2hx%2hx%2hx%2hx%2hx}", &d1, &d2, &d3, &b[0],
                        &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]);
    if (n != 11)
        return false;
    out.data1 = d1;
    out.data2 = d2;
    out.data3 = d3;
    for (int i = 0; i < 8; ++i)
        out.data4[i] = static_cast<uint8_t>(b[i]);
    return true;
}

void XGuid::SetText(const char* utf8)
{
    if (!utf8)
    {
        m_value = SGuid();
        SetPresent(false);
        return;
    }
    SGuid guid;
    if (!ParseGuid(utf8, guid))
        return;
    m_value = guid;
    SetPresent(true);
}

void XGuid::GetText(std::wstring& out) const
{
    char text[40];
    const uint8_t* b = m_value.data4;
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", m_value.data1,
                  m_value.data2, m_value.data3, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    AsciiToWide(text, out);
}

void XGuid::SetValue(const SGuid& value)
{
    m_value = value;
    SetPresent(true);
}

void XGuid::Assign(const XGuid& other)
{
    if (TakePresence(other))
        m_value = other.m_value;
}

// ---- XDateTime

void XDateTime::SetText(const char* utf8)
{
    if (!utf8)
    {
        m_value = 0;
        SetPresent(false);
        return;
    }
    int year, month, day, hour, minute, second;
    if (std::sscanf(utf8, "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6)
        return;
    m_value = MakeUnixTime(year, month, day, hour, minute, second);
    SetPresent(true);
}

void XDateTime::GetText(std::wstring& out) const
{
    out.clear();
    if (m_value < 0)
        return;
    time_t t = static_cast<time_t>(m_value);
    struct tm parts;
    if (!gmtime_r(&t, &parts))
        return;
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    text[n] = 0;
    AsciiToWide(text, out);
}

void XDateTime::SetValue(int64_t unixSeconds)
{
    m_value = unixSeconds;
    SetPresent(true);
}

void XDateTime::Assign(const XDateTime& other)
{
    if (TakePresence(other))
        m_value = other.m_value;
}

// ---- XActionType

void XActionType::SetText(const char* utf8)
{
    if (!utf8)
    {
        m_value = 0;
        SetPresent(false);
        return;
    }
    for (int i = 0; i < kCount; ++i)
    {
        if (std::strcmp(kActionTypes[i].xmlText, utf8) == 0)
        {
            m_value = i;
            SetPresent(true);
            return;
        }
    }
}

void XActionType::GetText(std::wstring& out) const
{
    out.clear();
    if (m_value >= 0 && m_value < kCount)
        AsciiToWide(kActionTypes[m_value].xmlText, out);
}

void XActionType::GetDisplayText(std::wstring& out) const
{
    out.clear();
    if (m_value >= 0 && m_value < kCount)
        AsciiToWide(kActionTypes[m_value].displayText, out);
}

void XActionType::GetTable(const SActionTypeEntry*& entries, int& count)
{
    entries = kActionTypes;
    count = kCount;
}

void XActionType::SetValue(int32_t index)
{
    m_value = index;
    SetPresent(true);
}

void XActionType::Assign(const XActionType& other)
{
    if (TakePresence(other))
        m_value = other.m_value;
}
