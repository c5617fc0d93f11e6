/*
 * Stores typed values as rows of T_SETTINGS2, turns times, durations and stream sizes into display
 * text, and resolves file names to full paths. The settings functions share one contract: with
 * save set they write the caller's value, otherwise they read through LoadRow and change that
 * value only when a usable row came back. The path functions likewise change the name only on
 * success. Nothing here keeps state between calls.
 */
#include "export/DvdExportHelpers.h"

#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "db/CDBRecord.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace
{

bool LoadRow(CDBRecord& record, const char* key, std::string& text)
{
    if (record.Query("SELECT ST2_VALUE FROM T_SETTINGS2 WHERE ST2_NAME=%Q", key) != kDBOk || record.IsEmpty())
        return false;
    const char* value = record.GetValue(0);
    // A NULL in the column counts as a found row with empty text, so SettingsInt reads it as 0
    // instead of keeping the default.
    text = value ? value : "";
    return true;
}

bool Exists(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0;
}

// Works on the text alone, without following links: "/a/b/../c/" becomes "/a/c". The size test
// keeps the root "/" from being stripped to nothing.
std::string Normal(const std::filesystem::path& path)
{
    std::string s = path.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}
} // namespace

bool SettingsString(CDBRecord& record, const char* key, std::string& value, bool save)
{
    if (save)
        return record.Query("REPLACE INTO T_SETTINGS2(ST2_NAME,ST2_VALUE) VALUES(%Q,%Q);", key,
                            value.c_str()) == kDBOk;
    std::string text;
    if (!LoadRow(record, key, text))
        return false;
    value = text;
    return true;
}

bool SettingsInt(CDBRecord& record, const char* key, int32_t& value, bool save)
{
    if (save)
        return record.Query("REPLACE INTO T_SETTINGS2(ST2_NAME,ST2_VALUE) VALUES(%Q,%d);", key, value) ==
               kDBOk;
    std::string text;
    if (!LoadRow(record, key, text))
        return false;
    // Text that does not start with a number reads as 0 and still replaces the caller's default.
    value = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

bool SettingsLong(CDBRecord& record, const char* key, int32_t& value, bool save)
{
    return SettingsInt(record, key, value, save);
}

bool SettingsBool(CDBRecord& record, const char* key, uint8_t& value, bool save)
{
    int32_t v = value;
    if (!SettingsInt(record, key, v, save))
        return false;
    // Loading folds any non-zero number to 1; saving writes the byte as it stands.
    if (!save)
        value = v != 0 ? 1 : 0;
    return true;
}

bool SettingsCharArray(CDBRecord& record, const char* key, char* array, size_t capacity, bool save)
{
    if (!array || capacity == 0)
        return false;
    if (save)
    {
        array[capacity - 1] = 0;
        return record.Query("REPLACE INTO T_SETTINGS2(ST2_NAME,ST2_VALUE) VALUES(%Q,%Q);", key, array) ==
               kDBOk;
    }
    std::string text;
    if (!LoadRow(record, key, text) || text.empty() || text.size() >= capacity)
        return false;
    // The length check left room for the terminator: with a capacity of 32, at most 31 bytes pass
    // and 32 are copied.
    std::memcpy(array, text.c_str(), text.size() + 1);
    return true;
}

std::string FormatDateTime(int64_t fileTime)
{
    if (fileTime == 0 || fileTime == -1)
        return {};
    return FileTimeToLocaleText(FileTimeUtcToLocal(fileTime));
}

std::string FormatDuration(int64_t duration100ns, bool withDays, bool fixed)
{
    if (duration100ns <= 0)
        return {};
    // To the nearest second: a recording's range runs from its first
    // picture to its last, a picture's time short of its full length.
    uint64_t s = static_cast<uint64_t>(duration100ns / kFileTimePerSecond) +
                 (duration100ns % kFileTimePerSecond >= kFileTimePerSecond / 2 ? 1 : 0);
    // Without withDays the days stay 0 and the hours run on: 90000 s gives "25h " in the short
    // form, but "1d 1h " with days.
    uint64_t days = 0;
    if (withDays)
    {
        days = s / 86400;
        s %= 86400;
    }
    const uint64_t hours = s / 3600, minutes = s / 60 % 60, seconds = s % 60;
    const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    if (fixed)
    {
        std::string out = withDays ? StringFormat("%llud ", u(days)) : std::string();
        return out + StringFormat("%.2lluh %.2llum %.2llus", u(hours), u(minutes), u(seconds));
    }
    // A duration under half a second rounds to 0 and leaves the short text empty, where the fixed
    // form shows zeros.
    std::string out;
    if (days)
        out += StringFormat("%llud ", u(days));
    if (hours)
        out += StringFormat("%lluh ", u(hours));
    if (minutes)
        out += StringFormat("%llum ", u(minutes));
    if (seconds)
        out += StringFormat("%llus ", u(seconds));
    return out;
}

std::string FormatDvdSize(int64_t duration100ns, int64_t bitRate)
{
    if (duration100ns <= 0)
        return {};
    if (bitRate < 0)
        bitRate = 0;
    // 8 bits x 1048576 bytes x 10000000 ticks; 128 bits so that days of
    // recording at any rate cannot overflow.
    const unsigned __int128 bits =
        static_cast<unsigned __int128>(duration100ns) * static_cast<uint64_t>(bitRate);
    // Fractions of a megabyte are cut off before the 10 percent is added: one hour at 4194304 bits
    // per second is 1800, shown as "1980 MB".
    const unsigned __int128 megabytes = bits / 83886080000000ull * 11 / 10;
    const long long shown = megabytes > LLONG_MAX ? LLONG_MAX : static_cast<long long>(megabytes);
    return StringFormat("%lld MB", shown);
}

int64_t RangeDuration(int64_t start, int64_t end, int64_t recordingStart, int64_t recordingEnd)
{
    if (start == 0)
        start = recordingStart;
    if (end == 0 || end == -1)
        end = recordingEnd;
    if (end <= start)
        return 0;
    // A range across most of the 64-bit time line cannot be subtracted directly.
    if (start < 0 && end > INT64_MAX + start)
        return INT64_MAX;
    return end - start;
}

bool ResolveRelativeToExe(std::string& name)
{
    if (name.size() < 2 || name[1] == ':' || name[0] == '/')
        return false;
    // Nothing is put between the two parts, so the folder has to end with its own separator.
    const std::string joined = GetModuleFolder() + name;
    if (joined.size() >= PATH_MAX)
        return false;
    const std::string full = Normal(std::filesystem::path(joined));
    if (!Exists(full))
        return false;
    name = full;
    return true;
}

bool FindFullPath(std::string& name)
{
    if (name.empty())
        return false;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
    if (ec)
        return false;
    const std::string full = Normal(absolute);
    if (!Exists(full))
        return false;
    name = full;
    return true;
}

bool ResolveFilePath(std::string& name)
{
    // The program's folder wins when both places hold the name; absolute names fall through to the
    // second lookup.
    return ResolveRelativeToExe(name) || FindFullPath(name);
}

int PixelsToPoints(int pixels, int dpi)
{
    if (dpi <= 0)
        return 0;
    const int64_t v = pixels < 0 ? -static_cast<int64_t>(pixels) : pixels;
    // Adding dpi - 1 rounds up: 21 pixels at 96 dpi are 15.75 points and give 16. The sign of
    // pixels is dropped.
    return static_cast<int>((v * 72 + dpi - 1) / dpi);
}
