// Log line formatting and the process-wide logger reference.
#include "base/CLCLogger.h"

#include "base/LCTime.h"
#include "base/StringUtils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace
{
// The installed application log. Never destroyed, so that code logging from
// static destructors at exit finds either the log or standard error.
struct SAppLogSlot
{
    std::mutex lock;
    SPtr<CLCLogger> log; // guarded by lock
};

// A local static is built once, on first use and thread-safely, so static initialisers in other
// source files can already log.
SAppLogSlot& AppLogSlot()
{
    static SAppLogSlot* const slot = new SAppLogSlot;
    return *slot;
}

// Stands in for the application log while none is installed.
class CStdErrLogger : public CLCLogger
{
public:
    void Write(int kind, const std::string& line) override { Output(kind, line); }

protected:
    // The line arrives complete with tag and stamp, and unlike the file sinks this one keeps the
    // tag.
    void Output(int, const std::string& line) override
    {
        // One write per line, so that lines of several threads stay whole.
        std::string text = line;
        text.push_back('\n');
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
};

SPtr<CLCLogger> StdErrLog()
{
    // Never released: a counted object from the heap with one reference
    // that nothing drops.
    static CLCLogger* const log = [] {
        CLCLogger* made = new CStdErrLogger;
        CLCReferenceCounter::AddRef(made);
        return made;
    }();
    return SPtr<CLCLogger>(log);
}
} // namespace

const char* LogLevelText(int level)
{
    // Indexed by level number. Each text is exactly two characters, because LogLine appends two
    // without measuring.
    static const char* const texts[] = {"D ", "I ", "W ", "E ", "F ", "C "};
    return level >= 0 && level <= 5 ? texts[level] : "? ";
}

// Goes through the virtual VLog, so an installed logger that overrides it sees these calls too.
// AppLog supplies a non-null logger, which is why there is no check here.
void CLCAppLogRef::Log(LogLevel level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    m_logger->VLog(static_cast<int>(level), format, ap);
    va_end(ap);
}

void CLCAppLogRef::Log(int level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    m_logger->VLog(level, format, ap);
    va_end(ap);
}

void CLCAppLogRef::LogInfo(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    m_logger->VLog(static_cast<int>(LogLevel::Info), format, ap);
    va_end(ap);
}

CLCAppLogRef AppLog()
{
    // The slot is read once into a counted copy. Asking HasAppLog first and fetching afterwards
    // would let another thread clear the log in between.
    SPtr<CLCLogger> log = GetAppLog();
    return CLCAppLogRef(log ? std::move(log) : StdErrLog());
}

SPtr<CLCLogger> GetAppLog()
{
    SAppLogSlot& slot = AppLogSlot();
    std::scoped_lock lock(slot.lock);
    // The copy is made before the lock is released, so the caller's reference is counted before
    // SetAppLog can swap the log out.
    return slot.log;
}

void SetAppLog(SPtr<CLCLogger> logger)
{
    SAppLogSlot& slot = AppLogSlot();
    {
        std::scoped_lock lock(slot.lock);
        std::swap(slot.log, logger);
    }
    // `logger` now holds the previous log, released here outside the lock:
    // its destructor may log.
}

// The answer may be out of date as soon as it returns; code that needs the logger should take
// GetAppLog and test the result.
bool HasAppLog()
{
    return GetAppLog().Get() != nullptr;
}

CLCLogger::CLCLogger() : m_tag{}, m_message{}, m_wideMessage{}, m_minLevel(0) {}

CLCLogger::~CLCLogger() = default;

// 9 is stored as 5 and -3 as 0, so lines of the highest level cannot be filtered out through this
// method.
int CLCLogger::SetLevel(int level)
{
    if (level < static_cast<int>(LogLevel::Debug))
        level = static_cast<int>(LogLevel::Debug);
    if (level > static_cast<int>(LogLevel::Critical))
        level = static_cast<int>(LogLevel::Critical);
    m_minLevel = level;
    return level;
}

void CLCLogger::Log(LogLevel level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    VLog(static_cast<int>(level), format, ap);
    va_end(ap);
}

void CLCLogger::Log(int level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    VLog(level, format, ap);
    va_end(ap);
}

void CLCLogger::LogInfo(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    VLog(static_cast<int>(LogLevel::Info), format, ap);
    va_end(ap);
}

void CLCLogger::LogMapped(int severity, const char* format, ...)
{
    LogLevel level = LogLevel::Debug;
    switch (severity)
    {
    case 3:
    case 4:
        level = LogLevel::Info;
        break;
    case 5:
    case 6:
        level = LogLevel::Warning;
        break;
    case 7:
    case 8:
        level = LogLevel::Error;
        break;
    case 9:
        level = LogLevel::Failure;
        break;
    // Severities below 3 and above 9 land here, so 10 is logged as debug rather than as something
    // worse than 9.
    default:
        level = LogLevel::Debug;
    }
    va_list ap;
    va_start(ap, format);
    VLog(static_cast<int>(level), format, ap);
    va_end(ap);
}

void CLCLogger::VLog(int level, const char* format, va_list args)
{
    // Tested before formatting so that filtered lines cost little. LogLine tests again, because
    // the wide and stream forms reach it without this check.
    if (level < m_minLevel)
        return;
    // Each thread formats into its own fixed buffer before taking the lock,
    // so loggers on many threads only queue for the delivery itself.
    thread_local char message[kMessageSize];
    char tag[20];
    std::snprintf(tag, sizeof tag, "LOG00%02d", level);
    // Text longer than 10239 bytes is cut, not dropped. A null format gives an empty message,
    // still logged with its stamp.
    std::vsnprintf(message, sizeof message, format ? format : "", args);
    // m_lock is not recursive and stays held through Output, so an Output must not log through its
    // own logger. Logging to another one is possible: LogLine has copied the message into its own
    // string by then, so the thread's buffer may be reused.
    std::scoped_lock lock(m_lock);
    LogLine(LineOrdinary, level, tag, message);
}

void CLCLogger::LogW(LogLevel level, const wchar_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    VLogW(static_cast<int>(level), format, ap);
    va_end(ap);
}

void CLCLogger::LogW(int level, const wchar_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    VLogW(level, format, ap);
    va_end(ap);
}

void CLCLogger::LogInfoW(const wchar_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    VLogW(static_cast<int>(LogLevel::Info), format, ap);
    va_end(ap);
}

void CLCLogger::VLogW(int level, const wchar_t* format, va_list args)
{
    // Taken before formatting, unlike in VLog, because the tag and both message buffers are
    // members shared by all threads.
    std::scoped_lock lock(m_lock);
    std::snprintf(m_tag, sizeof m_tag, "LOG00%02d", level);
    // vswprintf fails (rather than cuts) when the text does not fit: a wide
    // message that is too long is dropped whole.
    int n = std::vswprintf(m_wideMessage, kMessageSize, format ? format : L"", args);
    // Covers failure and empty text alike, so an empty wide message writes no line, whereas VLog
    // would write a stamped one.
    if (n <= 0)
        return;
    std::string utf8 = WStringToUtf8String(std::wstring_view(m_wideMessage, static_cast<size_t>(n)));
    // UTF-8 can need more bytes than there were wide characters: 6000 two-byte characters make
    // 12000 bytes, over the limit of 10239, and the message is dropped. The one byte held back is
    // for the terminator.
    if (utf8.empty() || utf8.size() > kMessageSize - 1)
        return;
    std::memcpy(m_message, utf8.data(), utf8.size());
    m_message[utf8.size()] = 0;
    LogLine(LineOrdinary, level, m_tag, m_message);
}

void CLCLogger::LogStream(int level, std::stringstream& stream)
{
    std::string text = stream.str();
    // Logs what has not been read yet: after "id" is read from "id 42 done", tellg is 2 and " 42
    // done" remains. On a failed stream tellg gives -1 and the whole text is logged.
    auto pos = stream.tellg();
    if (pos > 0 && static_cast<size_t>(pos) <= text.size())
        text.erase(0, static_cast<size_t>(pos));
    std::scoped_lock lock(m_lock);
    std::snprintf(m_tag, sizeof m_tag, "LOG00%02d", level);
    // The text does not pass through m_message, so kMessageSize does not limit it, but LogLine
    // measures with strlen and stops at an embedded zero byte.
    LogLine(LineOrdinary, level, m_tag, text.c_str());
}

void CLCLogger::LogStreamW(int level, std::wstringstream& stream)
{
    // Takes the whole stream contents, whatever has been read from them.
    std::string text = WStringToUtf8String(stream.str());
    std::scoped_lock lock(m_lock);
    std::snprintf(m_tag, sizeof m_tag, "LOG00%02d", level);
    LogLine(LineOrdinary, level, m_tag, text.c_str());
}

void CLCLogger::LogLine(int kind, int level, const char* tag, const char* message)
{
    if (level < m_minLevel)
        return;
    char stamp[64];
    int stampLen = FormatCurrentLogTimeStamp(stamp, sizeof stamp);
    std::string line;
    size_t tagLen = std::strlen(tag);
    size_t msgLen = std::strlen(message);
    // The 1 is the blank after the tag, the 4 is "> " plus the two-character level text.
    line.reserve(tagLen + 1 + static_cast<size_t>(stampLen) + 4 + msgLen);
    line.append(tag, tagLen);
    line.push_back(' ');
    size_t fromStamp = line.size();
    line.append(stamp, static_cast<size_t>(stampLen));
    line.append("> ", 2);
    line.append(LogLevelText(level), 2);
    line.append(message, msgLen);
    if (level >= static_cast<int>(LogLevel::Failure))
    {
        // Drops the oldest line at 501, so the list stays bounded however many failures arrive.
        if (m_errorList.size() >= kMaxErrorLines)
            m_errorList.pop_front();
        // Copies from the stamp to the end; with a seven-character tag fromStamp is 8.
        m_errorList.emplace_back(line, fromStamp);
    }
    Output(kind, line);
}

// Calls Output directly instead of LogLine, which is what keeps these lines free of stamp, level
// filter and error list.
void CLCLogger::ValueLine(const char* tag, const std::string& message)
{
    std::scoped_lock lock(m_lock);
    std::string line(tag);
    line.push_back(' ');
    line += message;
    Output(LineValue, line);
}

void CLCLogger::LogValue(const char* name, const char* value, int number)
{
    char tag[20];
    // The number is reduced to its last two digits to keep the tag at seven characters: 7 gives
    // "VAL0007", 123 gives "VAL0023".
    std::snprintf(tag, sizeof tag, "VAL%c%c%02d", '0', '0', number % 100);
    std::string msg = std::string(name ? name : "") + "#" + (value ? value : "");
    ValueLine(tag, msg);
}

void CLCLogger::LogValueInt(const char* name, int32_t value, int number)
{
    char buf[100];
    std::snprintf(buf, sizeof buf, "%d", value);
    LogValue(name, buf, number);
}

void CLCLogger::LogValueInt64(const char* name, int64_t value, int number)
{
    char buf[100];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    LogValue(name, buf, number);
}

void CLCLogger::LogValueDouble(const char* name, double value, int number)
{
    char buf[100];
    // %lg keeps six significant digits, so 1234567 is logged as 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%lg", value);
    LogValue(name, buf, number);
}

// The format must consume exactly one unsigned int; being a runtime string, it is not checked by
// the compiler. Null means plain decimal.
void CLCLogger::LogValueFormatted(const char* name, uint32_t value, int number, const char* format)
{
    char buf[100];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buf, sizeof buf, format ? format : "%u", value);
#pragma GCC diagnostic pop
    LogValue(name, buf, number);
}

void CLCLogger::LogValueGroup(const char* name)
{
    // A group ends in "/" where a value has "#" between name and value.
    std::string msg = std::string(name ? name : "") + "/";
    ValueLine("VAL0000", msg);
}

void CLCLogger::LogReturn(const char* text)
{
    ValueLine("RET0000", text ? text : "");
}

void CLCLogger::LogRaw(const char* format, ...)
{
    // Held while formatting too, since m_message is shared with VLogW. Longer text is cut at 10239
    // bytes.
    std::scoped_lock lock(m_lock);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(m_message, sizeof m_message, format, ap);
    va_end(ap);
    Output(LineOrdinary, std::string(m_message));
}

std::vector<std::string> CLCLogger::GetErrorList() const
{
    // The lines are copied under the lock, so the caller can walk the result while other threads
    // go on logging.
    std::scoped_lock lock(m_lock);
    return std::vector<std::string>(m_errorList.begin(), m_errorList.end());
}
