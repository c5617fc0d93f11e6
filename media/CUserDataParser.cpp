// Building and parsing the overlay text block.
#include "media/CUserDataParser.h"

#include "base/LCTime.h"
#include "base/StringUtils.h"

#include <cwchar>
#include <ctime>

namespace
{
// Writes overlay blocks as lines of a key and semicolon-separated fields, and parses them back.
// Parse looks up each key on its own, so the order of lines does not matter, and it starts from
// the values of the previous call, so a key absent from a block keeps its old value. Names and
// texts are stored only for a marked block, whereas show flags, HP, PV, VS and placement are
// stored either way.
constexpr int kDefaultX = 600, kDefaultY = 700, kDefaultFontFace = 1, kDefaultFontSize = 2;

// The marker line comes first so that the line feed FindKey needs precedes the first key. The
// zeros in OC make Parse fall back to the default placement, and the show fields are 0.
std::string DateTimeLines(const CivilTime& c)
{
    return StringFormat("#CAM_OV\nOC;0;0;0;0\nUT;0;\nUT;0;\nDT;0;%d.%02d.%02d\nTM;0;%02d:%02d:%02d", c.year,
                        c.month, c.day, c.hour, c.minute, c.second);
}

// Integer at `at` as wcstol reads it; malformed numbers give 0.
long long IntAt(const std::wstring& s, size_t at)
{
    // Also catches npos, so the result of a failed search can be passed in directly and reads as
    // 0.
    if (at >= s.size())
        return 0;
    return std::wcstoll(s.c_str() + at, nullptr, 10);
}

// Position behind the next semicolon at or after `at`; npos when none.
size_t BehindSemicolon(const std::wstring& s, size_t at)
{
    // An npos input stays npos, which lets Parse chain calls over the fields of OC without
    // checking each step.
    size_t p = at < s.size() ? s.find(L';', at) : std::wstring::npos;
    return p == std::wstring::npos ? p : p + 1;
}

// Text from `at` to the next line feed or the end.
std::wstring LineAt(const std::wstring& s, size_t at)
{
    if (at == std::wstring::npos || at >= s.size())
        return std::wstring();
    size_t end = s.find(L'\n', at);
    return s.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
}

// Position behind "\n<key>;" or npos.
size_t FindKey(const std::wstring& s, const wchar_t* key)
{
    // The leading line feed and the closing semicolon keep a key from matching inside a text or a
    // longer key. For "\nNM;0;Gate" the result is the position of the 0.
    std::wstring pattern = std::wstring(L"\n") + key + L";";
    size_t p = s.find(pattern);
    return p == std::wstring::npos ? p : p + pattern.size();
}

// A shown text item: show field, then the text behind the next semicolon
// (the rest of the block when that semicolon is missing).
bool TextItem(const std::wstring& s, const wchar_t* key, bool& show, std::wstring& text)
{
    // When the key is missing, show and text are left untouched. "\nNM;1;Gate" gives true and
    // "Gate"; the text is taken even when the show field is not 1.
    size_t at = FindKey(s, key);
    if (at == std::wstring::npos)
        return false;
    show = IntAt(s, at) == 1;
    size_t t = BehindSemicolon(s, at);
    text = t == std::wstring::npos ? s.substr(at) : LineAt(s, t);
    return true;
}

std::wstring LocaleText(const char* format, int64_t localFileTime)
{
    CivilTime c = FileTimeToCivil(localFileTime);
    std::tm tmv{};
    tmv.tm_year = c.year - 1900;
    tmv.tm_mon = c.month - 1;
    tmv.tm_mday = c.day;
    tmv.tm_hour = c.hour;
    tmv.tm_min = c.minute;
    tmv.tm_sec = c.second;
    char out[128];
    // strftime returns 0 when the result does not fit, which gives an empty text.
    size_t n = std::strftime(out, sizeof out, format, &tmv);
    return Utf8StringToWString(std::string_view(out, n));
}
} // namespace

std::string FormatPictureOverlay(const CivilTime& local, const std::string& channel)
{
    return DateTimeLines(local) + "\nNM;0;" + channel;
}

std::string FormatPictureOverlay(int64_t fileTimeUtc, const std::string& channel)
{
    return FormatPictureOverlay(FileTimeToCivil(FileTimeUtcToLocal(fileTimeUtc)), channel);
}

// There is no NM line here, so a parser that reads this block keeps the name it had before.
std::string FormatTimeOverlay(int64_t fileTimeUtc)
{
    return DateTimeLines(FileTimeToCivil(FileTimeUtcToLocal(fileTimeUtc)));
}

int CUserDataParser::Parse(std::string_view block, int64_t unixSeconds)
{
    const std::wstring s = Utf8StringToWString(block);
    // Reset on each call, unlike the other values, so a time never carries over from an earlier
    // picture.
    m_pictureTime = unixSeconds ? UnixTimeToFileTime(unixSeconds) : 0;
    const bool marked = s.find(L"#CAM_OV") != std::wstring::npos;

    int x = m_x, y = m_y, face = m_fontFace, size = m_fontSize;
    size_t at = FindKey(s, L"OC");
    if (at != std::wstring::npos)
    {
        x = static_cast<int>(IntAt(s, at));
        size_t p = BehindSemicolon(s, at);
        y = static_cast<int>(IntAt(s, p));
        p = BehindSemicolon(s, p);
        face = static_cast<int>(IntAt(s, p));
        p = BehindSemicolon(s, p);
        size = static_cast<int>(IntAt(s, p));
    }

    std::wstring name = m_name, op = m_operator, pos = m_position, preset = m_preset, date = m_date,
                 time = m_time, user = m_user;
    TextItem(s, L"NM", m_showName, name);
    TextItem(s, L"TM", m_showTime, time);
    TextItem(s, L"DT", m_showDate, date);
    TextItem(s, L"OP", m_showOperator, op);
    TextItem(s, L"PS", m_showPosition, pos);
    TextItem(s, L"PR", m_showPreset, preset);
    TextItem(s, L"UT", m_showUser, user);

    // The first field says whether the second counts: "HP;1;0" sets 0, while "HP;0;1" leaves the
    // old value, which is -1 at the start.
    auto flag = [&](const wchar_t* key, int& out) {
        size_t a = FindKey(s, key);
        if (a != std::wstring::npos && IntAt(s, a) == 1)
            out = IntAt(s, BehindSemicolon(s, a)) == 1 ? 1 : 0;
    };
    int hp = m_hp, pv = m_pv, vs = m_vs;
    flag(L"HP", hp);
    flag(L"PV", pv);
    flag(L"VS", vs);

    // The caller's time takes precedence over the block's UTC line, whose number is used as a file
    // time without conversion.
    if (!unixSeconds)
    {
        size_t a = FindKey(s, L"UTC");
        if (a != std::wstring::npos && IntAt(s, a) == 1)
            m_pictureTime = IntAt(s, BehindSemicolon(s, a));
    }

    std::wstring text;
    if (marked)
    {
        // A known picture time replaces the date and time texts of the block, so the display
        // follows the locale.
        if (m_pictureTime != 0)
        {
            const int64_t local = FileTimeUtcToLocal(m_pictureTime);
            date = LocaleText("%x", local);
            time = LocaleText("%X", local);
        }
        // A time given by the caller shows both date and time, whatever the show flags say.
        if ((m_showDate && m_showTime) || unixSeconds)
            text = date + L" " + time + L"\n";
        else if (m_showTime)
            text = time + L"\n";
        else
            text = date + L"\n";
        // The order of this list is the order of the display lines.
        const std::pair<bool, const std::wstring*> items[] = {
            {m_showName, &name}, {m_showOperator, &op}, {m_showPosition, &pos}, {m_showPreset, &preset},
            {m_showUser, &user}};
        for (const auto& [show, item] : items)
            if (show)
                text += *item + L"\n";
        m_name = name;
        m_operator = op;
        m_position = pos;
        m_preset = preset;
        m_date = date;
        m_time = time;
        m_user = user;
    }

    m_hp = hp;
    m_pv = pv;
    m_vs = vs;
    // A face or size of 0 discards the whole placement, x and y included. This also covers a
    // parser that has not yet met an OC line, since its fields start at 0.
    if (face == 0 || size == 0)
    {
        x = kDefaultX;
        y = kDefaultY;
        face = kDefaultFontFace;
        size = kDefaultFontSize;
    }
    m_x = x;
    m_y = y;
    m_fontFace = face;
    m_fontSize = size;
    m_text = text;
    return marked ? 1 : 0;
}
