// Small helpers of the DVD export: typed rows of the key/value settings
// table T_SETTINGS2, the texts of times, durations and disc sizes, file names
// resolved against the program's folder, and pixel-to-point conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CDBRecord;

// Each reads (save false) or writes (save true) the row `key` of T_SETTINGS2
// through `record`. A missing row or a failed query leaves the value alone,
// so the caller's default stays. True when the row was read or written.
bool SettingsString(CDBRecord& record, const char* key, std::string& value, bool save);
bool SettingsInt(CDBRecord& record, const char* key, int32_t& value, bool save);
bool SettingsLong(CDBRecord& record, const char* key, int32_t& value, bool save);
bool SettingsBool(CDBRecord& record, const char* key, uint8_t& value, bool save);
// A fixed array of `capacity` characters holding UTF-8 text: saved up to
// its terminator (forced at capacity - 1); loaded only when the row's text
// is not empty and shorter than the capacity.
bool SettingsCharArray(CDBRecord& record, const char* key, char* array, size_t capacity, bool save);

// Local short date and time of a file time (100 ns since 1601, UTC); empty
// for 0 and -1.
std::string FormatDateTime(int64_t fileTime);
// Empty for a duration of 0 or less. Fixed: "%.2uh %.2um %.2us", behind
// "%ud " when withDays; short: only the non-zero parts "%ud ", "%uh ",
// "%um ", "%us".
std::string FormatDuration(int64_t duration100ns, bool withDays, bool fixed);
// "%lld MB": megabytes of a stream of `bitRate` bits per second lasting the
// duration, plus 10 percent; empty for a duration of 0 or less.
std::string FormatDvdSize(int64_t duration100ns, int64_t bitRate);
// The length of a range of a recording: a start of 0 is the recording's
// start, an end of 0 or -1 its end; never negative.
int64_t RangeDuration(int64_t start, int64_t end, int64_t recordingStart, int64_t recordingEnd);

// A relative name found beside the program (GetModuleFolder()) becomes that
// full path (true); names shorter than 2 characters and absolute names are
// left alone (false).
bool ResolveRelativeToExe(std::string& name);
// A name found from the current folder becomes its full path (true).
bool FindFullPath(std::string& name);
// ResolveRelativeToExe, else FindFullPath.
bool ResolveFilePath(std::string& name);

// Points of `pixels` at `dpi` vertical pixels per inch, rounded up; 0 when
// dpi is 0.
int PixelsToPoints(int pixels, int dpi);

class QImage;
// A picture built into the program by name and type ("DVD_BACKGROUND",
// "GIF"); a null image when there is none.
QImage LoadImageFromResource(const char* name, const char* type);
