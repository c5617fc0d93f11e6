// String, path and time-text utilities.
#include "base/StringUtils.h"

#include "base/LCTime.h"
#include "platform/ProcessInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iconv.h>
#include <mutex>
#include <random>
#include <sys/stat.h>

namespace
{
// Decodes one UTF-8 sequence; false on malformed input.
bool DecodeUtf8(std::string_view s, size_t& i, char32_t& cp)
{
    // The caller must ensure i < s.size(), as this byte is read unchecked. On failure i stays
    // where it was, and cp may hold a partial value.
    auto b = static_cast<unsigned char>(s[i]);
    int len;
    if (b < 0x80)
    {
        cp = b;
        len = 1;
    }
    else if ((b & 0xE0) == 0xC0)
    {
        cp = b & 0x1F;
        len = 2;
    }
    else if ((b & 0xF0) == 0xE0)
    {
        cp = b & 0x0F;
        len = 3;
    }
    else if ((b & 0xF8) == 0xF0)
    {
        cp = b & 0x07;
        len = 4;
    }
    else
        return false;
    // A sequence cut off by the end of the input fails here, before its continuation bytes are
    // read.
    if (i + static_cast<size_t>(len) > s.size())
        return false;
    for (int k = 1; k < len; ++k)
    {
        auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((c & 0xC0) != 0x80)
            return false;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len. It rejects overlong forms: C0
    // 80 decodes to 0 in two bytes, below 0x80. The same test rejects surrogates and values past
    // the Unicode limit.
    static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    i += static_cast<size_t>(len);
    return true;
}

// Does not check cp, so callers must pass a valid scalar value. The first byte carries the length
// mark and the top bits, the others six bits each: 0x20AC gives E2 82 AC.
void EncodeUtf8(char32_t cp, std::string& out)
{
    if (cp < 0x80)
        out.push_back(static_cast<char>(cp));
    else if (cp < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else if (cp < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void EncodeUtf16(char32_t cp, std::u16string& out)
{
    if (cp >= 0x10000)
    {
        // Code points past the 16-bit range become a surrogate pair of ten bits each: 0x1F600
        // leaves 0xF600, which gives D83D and DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
    else
        out.push_back(static_cast<char16_t>(cp));
}

// Surrogates are halves of UTF-16 pairs and not characters, so a wide string holding one cannot be
// encoded.
bool ValidScalar(char32_t cp)
{
    return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

std::string CodePageName(unsigned codePage)
{
    // The "ANSI" page is number 0 and needs its own case, or the last line would build "CP0".
    if (codePage == kCodePageAnsi)
        return "CP1252";
    if (codePage == kCodePageUtf8)
        return "UTF-8";
    if (codePage == 1200)
        return "UTF-16LE";
    if (codePage == 28591)
        return "ISO-8859-1";
    if (codePage == 20127)
        return "ASCII";
    // Other numbers follow the usual iconv naming, 1250 giving "CP1250". If iconv does not know
    // the name, iconv_open fails and the conversion comes back empty.
    return "CP" + std::to_string(codePage);
}

// Runs iconv over the whole input; empty on any failure.
std::string IconvConvert(const char* to, const char* from, std::string_view in)
{
    if (in.empty())
        return {};
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out;
    // A first guess at the room needed; both loops below double the buffer when it runs out.
    out.resize(in.size() * 4 + 16);
    char* inp = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    bool ok = true;
    while (inLeft > 0)
    {
        size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        if (r == static_cast<size_t>(-1))
        {
            if (errno == E2BIG)
            {
                // iconv has already moved its pointers past what it converted, so the loop resumes
                // from there. The write position is kept as an offset because resize may move the
                // buffer.
                size_t used = static_cast<size_t>(outp - out.data());
                out.resize(out.size() * 2);
                outp = out.data() + used;
                outLeft = out.size() - used;
                continue;
            }
            // Any other error means malformed, cut-off or unconvertible input. The whole result is
            // dropped, not just the bad character.
            ok = false;
            break;
        }
    }
    // Stateful encodings (CP1258 waits for combining marks) hold back the
    // last character until the conversion is flushed.
    while (ok && iconv(cd, nullptr, nullptr, &outp, &outLeft) == static_cast<size_t>(-1))
    {
        if (errno != E2BIG)
        {
            ok = false;
            break;
        }
        size_t used = static_cast<size_t>(outp - out.data());
        out.resize(out.size() * 2);
        outp = out.data() + used;
        outLeft = out.size() - used;
    }
    iconv_close(cd);
    if (!ok)
        return {};
    // Cuts the oversized buffer down to the bytes actually written.
    out.resize(static_cast<size_t>(outp - out.data()));
    return out;
}

std::mutex g_folderLock;
std::string g_moduleFolderOverride; // guarded by g_folderLock
} // namespace

// Empty input counts as valid, as the loop never runs.
bool IsValidUtf8(std::string_view bytes)
{
    size_t i = 0;
    char32_t cp;
    while (i < bytes.size())
        if (!DecodeUtf8(bytes, i, cp))
            return false;
    return true;
}

std::wstring Utf8StringToWString(std::string_view utf8)
{
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    char32_t cp;
    while (i < utf8.size())
    {
        if (!DecodeUtf8(utf8, i, cp))
            return {};
        // One element per code point, which relies on the 32-bit wchar_t of Linux; no surrogate
        // pairs are made.
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

std::string WStringToUtf8String(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t wc : wide)
    {
        auto cp = static_cast<char32_t>(wc);
        // One bad element empties the whole result, so callers never get partly converted text.
        if (!ValidScalar(cp))
            return {};
        EncodeUtf8(cp, out);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    char32_t cp;
    while (i < utf8.size())
    {
        if (!DecodeUtf8(utf8, i, cp))
            return {};
        EncodeUtf16(cp, out);
    }
    return out;
}

std::wstring Utf16ToWString(std::u16string_view utf16)
{
    std::wstring out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i)
    {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF)
        {
            // A high surrogate must be followed by a low one. The bounds test comes first, so the
            // next unit is not read past the end.
            if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF)
                return {};
            // Reverses EncodeUtf16: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
            // extra ++i then skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        }
        else if (c >= 0xDC00 && c <= 0xDFFF)
            return {};
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

std::u16string WStringToUtf16(std::wstring_view wide)
{
    std::u16string out;
    out.reserve(wide.size());
    for (wchar_t wc : wide)
    {
        auto cp = static_cast<char32_t>(wc);
        if (!ValidScalar(cp))
            return {};
        EncodeUtf16(cp, out);
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16)
{
    // Goes through wide text, so an unpaired surrogate makes the result empty, just like empty
    // input.
    std::wstring w = Utf16ToWString(utf16);
    if (w.empty())
        return {};
    return WStringToUtf8String(w);
}

std::wstring MultiByteToWString(const char* bytes, size_t count, unsigned codePage)
{
    if (!bytes || count == 0)
        return {};
    if (codePage == kCodePageUtf8)
        return Utf8StringToWString(std::string_view(bytes, count));
    // Other pages take two steps, iconv to UTF-8 and then decoding. A failed first step hands on
    // an empty string, which decodes to an empty result.
    std::string utf8 = IconvConvert("UTF-8", CodePageName(codePage).c_str(), std::string_view(bytes, count));
    return Utf8StringToWString(utf8);
}

std::string WideToMultiByte(std::wstring_view wide, unsigned codePage)
{
    std::string utf8 = WStringToUtf8String(wide);
    return Utf8ToCodePageString(utf8, codePage);
}

std::string Utf8ToCodePageString(std::string_view utf8, unsigned codePage)
{
    // With UTF-8 on both sides iconv is not needed, but the bytes are still validated so that
    // malformed text gives an empty result as on the other pages.
    if (codePage == kCodePageUtf8)
        return IsValidUtf8(utf8) ? std::string(utf8) : std::string();
    return IconvConvert(CodePageName(codePage).c_str(), "UTF-8", utf8);
}

std::string CodePageToUtf8String(std::string_view bytes, unsigned codePage)
{
    if (codePage == kCodePageUtf8)
        return IsValidUtf8(bytes) ? std::string(bytes) : std::string();
    return IconvConvert("UTF-8", CodePageName(codePage).c_str(), bytes);
}

// Formats into a stack buffer first and runs a second time only when the text is longer. Arguments
// must not point into `out`, which is resized before that second run.
void FormatStringV(std::string& out, const char* format, va_list args)
{
    char small[1024];
    va_list copy;
    // vsnprintf uses up the list it is given, so each run works on its own copy and `args` stays
    // usable.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
    {
        out.clear();
        return;
    }
    // n leaves out the terminator: 1023 characters still fit the buffer, 1024 do not.
    if (n < static_cast<int>(sizeof small))
    {
        out.assign(small, static_cast<size_t>(n));
        return;
    }
    constexpr size_t kLargest = 81920;
    if (static_cast<size_t>(n) < kLargest)
    {
        // One extra byte holds the terminator that vsnprintf writes; the resize below removes it
        // again.
        out.resize(static_cast<size_t>(n) + 1);
        va_copy(copy, args);
        std::vsnprintf(out.data(), out.size(), format, copy);
        va_end(copy);
        out.resize(static_cast<size_t>(n));
        return;
    }
    out.resize(kLargest);
    va_copy(copy, args);
    std::vsnprintf(out.data(), kLargest, format, copy);
    va_end(copy);
    // Keeps 81916 characters and adds three dots, 81919 in all.
    out.resize(kLargest - 4);
    out += "...";
}

void FormatString(std::string& out, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    FormatStringV(out, format, ap);
    va_end(ap);
}

std::string StringFormat(const char* format, ...)
{
    std::string out;
    va_list ap;
    va_start(ap, format);
    FormatStringV(out, format, ap);
    va_end(ap);
    return out;
}

void StringReplaceAll(std::string& text, std::string_view what, std::string_view with)
{
    // An empty pattern is found at every position, so the loop would never end.
    if (what.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos)
    {
        text.replace(pos, what.size(), with);
        // Continues after the inserted text, so replacing "a" by "aa" ends and does not match its
        // own output.
        pos += with.size();
    }
}

// Appends to `out` without clearing it, and the count covers this call's tokens only. ",a,,b"
// split at "," adds "a" and "b" and returns 2.
size_t SplitString(std::vector<std::string>& out, std::string_view text, std::string_view delimiters)
{
    size_t count = 0;
    size_t i = 0;
    while (i < text.size())
    {
        size_t start = text.find_first_not_of(delimiters, i);
        if (start == std::string_view::npos)
            break;
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string_view::npos)
            end = text.size();
        out.emplace_back(text.substr(start, end - start));
        ++count;
        // Stops on the delimiter itself; the next find_first_not_of skips it along with any that
        // follow.
        i = end;
    }
    return count;
}

std::string GetExecutableFolder()
{
    std::string exe = platform::ExecutablePath();
    auto slash = exe.rfind('/');
    if (slash == std::string::npos)
        return "./";
    return exe.substr(0, slash + 1);
}

void SetModuleFolderOverride(const std::string& folder)
{
    std::scoped_lock lock(g_folderLock);
    g_moduleFolderOverride = folder;
    // Stores the folder with a trailing "/" so that names can be appended directly. An empty
    // folder switches the override off.
    if (!g_moduleFolderOverride.empty() && g_moduleFolderOverride.back() != '/')
        g_moduleFolderOverride.push_back('/');
}

std::string GetModuleFolder()
{
    {
        // The inner block drops the lock before the file system work below; the returned string is
        // copied while the lock is held.
        std::scoped_lock lock(g_folderLock);
        if (!g_moduleFolderOverride.empty())
            return g_moduleFolderOverride;
    }
    std::string exeFolder = GetExecutableFolder();
    if (platform::IsWritableFolder(exeFolder))
        return exeFolder;
    std::string base;
    // Only an absolute XDG_DATA_HOME is accepted; a relative one is passed over in favour of HOME,
    // and /tmp is the last resort.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0])
        base = std::string(home) + "/.local/share";
    else
        base = "/tmp";
    std::string folder = JoinPath(base, "SelvoQuillbeam") + "/";
    CreateDirectoryPath(folder);
    return folder;
}

bool CreateDirectoryPath(const std::string& pathIn)
{
    std::string path = pathIn;
    // Trailing slashes would leave an empty last part when the parent is cut off below. The size
    // test keeps the root "/" whole.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
    {
        if (S_ISDIR(st.st_mode))
            return true;
        // stat succeeded and so reported no error; errno is set by hand for callers that read it.
        errno = EEXIST;
        return false;
    }
    auto slash = path.rfind('/');
    // Makes parents first: "/a/b/c" recurses into "/a/b" and then "/a". The recursion ends at an
    // existing folder, at a part directly under the root, or at a relative name without a slash.
    if (slash != std::string::npos && slash > 0)
    {
        if (!CreateDirectoryPath(path.substr(0, slash)))
            return false;
    }
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    // Another thread or process may create the folder between the stat and the mkdir. That counts
    // as success, provided what is there now is a folder.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string JoinPath(std::string_view folder, std::string_view name)
{
    std::string out(folder);
    if (!out.empty() && out.back() != '/')
        out.push_back('/');
    // Leading slashes of the name are dropped only when a folder precedes it: "a/" and "/b" give
    // "a/b", while an empty folder leaves "/b" absolute.
    while (!name.empty() && name.front() == '/' && !out.empty())
        name.remove_prefix(1);
    out.append(name);
    return out;
}

std::string FileTimeToLocalText(int64_t fileTime)
{
    CivilTime c = FileTimeToCivil(FileTimeUtcToLocal(fileTime));
    // Fields are not zero-padded: 7:05:09 and 4 ms reads "7:5:9.4".
    return StringFormat("%d/%d/%d %d:%d:%d.%d", c.year, c.month, c.day, c.hour, c.minute, c.second,
                        c.millisecond);
}

std::string FileTimeToLocaleText(int64_t fileTime)
{
    CivilTime c = FileTimeToCivil(fileTime);
    std::tm tmv{};
    // std::tm counts years from 1900 and months from 0.
    tmv.tm_year = c.year - 1900;
    tmv.tm_mon = c.month - 1;
    tmv.tm_mday = c.day;
    tmv.tm_hour = c.hour;
    tmv.tm_min = c.minute;
    tmv.tm_sec = c.second;
    char date[129], time[129];
    std::strftime(date, sizeof date, "%x", &tmv);
    std::strftime(time, sizeof time, "%X", &tmv);
    return StringFormat("%s %s", date, time);
}

std::string DurationToText(int64_t duration100ns)
{
    // A negative duration is treated as zero and so gives an empty text.
    if (duration100ns < 0)
        duration100ns = 0;
    auto secs = static_cast<uint64_t>(duration100ns / kFileTimePerSecond);
    // Each unit is the total in that unit, less what the next larger one holds. 93784 seconds give
    // 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3 minutes and 4 seconds.
    unsigned days = static_cast<unsigned>(secs / 86400);
    unsigned hours = static_cast<unsigned>(secs / 3600 % 24);
    unsigned minutes = static_cast<unsigned>(secs / 60 % 60);
    unsigned seconds = static_cast<unsigned>(secs % 60);
    std::string out;
    if (days)
        out += StringFormat("%ud ", days);
    if (hours)
        out += StringFormat("%uh ", hours);
    if (minutes)
        out += StringFormat("%um ", minutes);
    if (seconds)
        out += StringFormat("%us ", seconds);
    return out;
}

std::string CreateUuidString()
{
    std::random_device rd;
    uint8_t b[16];
    for (int i = 0; i < 16; i += 4)
    {
        uint32_t v = rd();
        std::memcpy(b + i, &v, 4);
    }
    // The two masks fix six of the 128 random bits, so the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    // Joins the bytes high first, so the text shows them in array order whatever the byte order of
    // the machine.
    uint32_t d1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    unsigned d2 = (unsigned(b[4]) << 8) | b[5];
    unsigned d3 = (unsigned(b[6]) << 8) | b[7];
    return StringFormat("{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", d1, d2, d3, b[8], b[9], b[10], b[11],
                        b[12], b[13], b[14], b[15]);
}
