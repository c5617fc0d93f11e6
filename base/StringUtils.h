// String conversions, formatting, splitting, the program's folder, folder
// creation and the texts of times and durations. Narrow text is UTF-8
// unless a code page is named. Conversions never throw: a failed or empty
// conversion gives an empty result.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#define QB_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))

// Code page numbers as recorders and language packs name them.
constexpr unsigned kCodePageAnsi = 0;  // the "ANSI" page: Windows-1252 here
constexpr unsigned kCodePageUtf8 = 65001;

std::wstring Utf8StringToWString(std::string_view utf8);
std::string WStringToUtf8String(std::wstring_view wide);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
std::wstring Utf16ToWString(std::u16string_view utf16);
std::u16string WStringToUtf16(std::wstring_view wide);
// Bytes in a code page to wide text, and back (through iconv).
std::wstring MultiByteToWString(const char* bytes, size_t count, unsigned codePage);
std::string WideToMultiByte(std::wstring_view wide, unsigned codePage);
std::string Utf8ToCodePageString(std::string_view utf8, unsigned codePage);
std::string CodePageToUtf8String(std::string_view bytes, unsigned codePage);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// printf into a string of any length (cut with "..." past 81919 bytes).
void FormatString(std::string& out, const char* format, ...) QB_FORMAT(2, 3);
void FormatStringV(std::string& out, const char* format, va_list args);
std::string StringFormat(const char* format, ...) QB_FORMAT(1, 2);
// Replaces every occurrence of `what` in `text` by `with`.
void StringReplaceAll(std::string& text, std::string_view what, std::string_view with);

// Splits at any of the delimiter characters; runs of delimiters count as
// one and no empty token is produced. Returns the number appended.
size_t SplitString(std::vector<std::string>& out, std::string_view text, std::string_view delimiters);

// The program's folder with a trailing "/": the executable's folder when it
// is writable, else $XDG_DATA_HOME/SelvoQuillbeam/ (created on demand).
std::string GetModuleFolder();
// For tests and tools: use this folder as the program's folder.
void SetModuleFolderOverride(const std::string& folder);
// The executable's own folder, with a trailing "/".
std::string GetExecutableFolder();

// Creates a folder and its missing parents. False when a part of the path
// is a file (errno EEXIST) or a folder cannot be made.
bool CreateDirectoryPath(const std::string& path);

// Joins a folder and a name with exactly one "/".
std::string JoinPath(std::string_view folder, std::string_view name);

// "%d/%d/%d %d:%d:%d.%d" of a UTC file time in local time.
std::string FileTimeToLocalText(int64_t fileTime);
// Date and time of a file time, taken as it is, in the user's locale.
std::string FileTimeToLocaleText(int64_t fileTime);
// "1d 2h 3m 4s " style, zero parts left out; empty under one second.
std::string DurationToText(int64_t duration100ns);

// A new random UUID as "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}".
std::string CreateUuidString();
