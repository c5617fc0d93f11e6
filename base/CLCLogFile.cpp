// File log sinks.
#include "base/CLCLogFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace
{
// Puts finished log lines on disk in three ways: through the stdio buffer, through writev at each
// line, or into numbered files that rotate by size. CLCLogger calls Output with m_lock held and
// Output then takes m_fileLock, so code holding m_fileLock must not log through the same object.
// Methods ending in Locked expect the caller to hold m_fileLock. A write error sets m_failed: the
// plain sinks then drop lines, while the numbered one moves to its next file. Rotation also starts
// a background pass that deletes surplus files.
constexpr size_t kTagWidth = 8; // "LOG0001 " and the like
} // namespace

CLCLogFile::CLCLogFile() = default;

CLCLogFile::~CLCLogFile()
{
    std::scoped_lock lock(m_fileLock);
    CloseLocked();
}

bool CLCLogFile::IsGood() const
{
    std::scoped_lock lock(m_fileLock);
    return m_file && !m_failed;
}

std::string CLCLogFile::GetFileName() const
{
    std::scoped_lock lock(m_fileLock);
    return m_fileName;
}

// m_failed is cleared after CloseLocked, because a failed fclose of the old file sets it and must
// not mark the new one. Mode "ab" appends, so m_position starts at the size found: a reopened
// 4000-byte file counts from 4000 towards the rotation limit.
bool CLCLogFile::OpenLocked(const std::string& path)
{
    m_fileName = path;
    CloseLocked();
    m_failed = false;
    m_file = std::fopen(path.c_str(), "ab");
    m_position = 0;
    if (!m_file)
        m_failed = true;
    else if (struct stat st; fstat(fileno(m_file), &st) == 0)
        m_position = st.st_size;
    return !m_failed;
}

// fclose writes out what the stream still buffers, so a write error may first show here. Nulling
// m_file makes a second call harmless, as happens when the destructors of CLCLogSmartFile and
// CLCLogFile both close.
void CLCLogFile::CloseLocked()
{
    if (m_file)
    {
        if (std::fclose(m_file) != 0)
            m_failed = true;
        m_file = nullptr;
    }
}

bool CLCLogFile::Open(const std::string& path)
{
    std::scoped_lock lock(m_fileLock);
    return OpenLocked(path);
}

void CLCLogFile::Close()
{
    std::scoped_lock lock(m_fileLock);
    CloseLocked();
    m_failed = false;
}

void CLCLogFile::WriteLineLocked(const std::string& line)
{
    // "LOG0001 " is cut off, so the file line starts at the time stamp. A line of eight characters
    // or fewer leaves an empty body and still gets its CR LF.
    const char* body = line.size() > kTagWidth ? line.data() + kTagWidth : "";
    size_t size = line.size() > kTagWidth ? line.size() - kTagWidth : 0;
    // While Trim rewrites the file, lines gather here and Trim appends them afterwards.
    if (m_reduction)
    {
        m_reduction->write(body, static_cast<std::streamsize>(size));
        *m_reduction << "\r\n";
        return;
    }
    if (!m_file || m_failed)
        return;
    if (std::fwrite(body, 1, size, m_file) != size || std::fwrite("\r\n", 1, 2, m_file) != 2)
        m_failed = true;
    else
        m_position += static_cast<int64_t>(size) + 2;
}

void CLCLogFile::Output(int, const std::string& line)
{
    std::scoped_lock lock(m_fileLock);
    WriteLineLocked(line);
}

void CLCLogFile::Trim(int count)
{
    {
        std::scoped_lock lock(m_fileLock);
        if (m_reduction)
            return;
    }
    // Logged without m_fileLock, which Output takes itself. The marker is in the file before it is
    // read back, so it counts among the kept lines: with no other logging, Trim(100) on a long
    // file keeps 99 older lines and the marker.
    LogRaw("-----------------[ REDUCTION ]-------------");
    std::string path;
    {
        std::scoped_lock lock(m_fileLock);
        if (m_file)
            std::fflush(m_file);
        CloseLocked();
        // From here on Output fills this buffer, so the file can be read and replaced without
        // holding up the logging threads.
        m_reduction = std::make_unique<std::ostringstream>();
        path = m_fileName;
    }
    std::vector<std::string> lines;
    {
        std::ifstream in(path, std::ios::binary);
        std::string l;
        // getline removes the LF but leaves the CR, so writing '\n' back restores CR LF.
        while (std::getline(in, l))
            lines.push_back(l);
    }
    // With 250 lines and a count of 100, copying starts at index 150. A negative count or a short
    // enough file leaves the contents alone.
    if (count >= 0 && lines.size() > static_cast<size_t>(count))
    {
        std::string reduced = path + ".reduced";
        {
            std::ofstream out(reduced, std::ios::binary | std::ios::trunc);
            for (size_t i = lines.size() - static_cast<size_t>(count); i < lines.size(); ++i)
                out << lines[i] << '\n';
        }
        std::remove(path.c_str());
        std::rename(reduced.c_str(), path.c_str());
    }
    // One hold covers taking the buffer, reopening and appending, so the gathered lines go in
    // ahead of newer ones.
    std::scoped_lock lock(m_fileLock);
    std::string pending = m_reduction->str();
    m_reduction.reset();
    OpenLocked(path);
    if (m_file && !pending.empty())
        std::fwrite(pending.data(), 1, pending.size(), m_file);
}

void CLCLogFile::WriteFlushedLocked(const std::string& line)
{
    if (m_reduction || !m_file || m_failed)
    {
        WriteLineLocked(line);
        return;
    }
    // Whatever the stream still holds goes first; then the line and its end
    // take one system call and no copy through the stream's buffer.
    if (std::fflush(m_file) != 0)
    {
        m_failed = true;
        return;
    }
    const char* body = line.size() > kTagWidth ? line.data() + kTagWidth : "";
    const size_t size = line.size() > kTagWidth ? line.size() - kTagWidth : 0;
    static const char kLineEnd[] = "\r\n";
    const size_t total = size + 2;
    size_t done = 0;
    // writev may write only part. For a 5-byte body the total is 7; if 6 bytes went out, the next
    // round skips the body, endDone is 1 and just the LF remains.
    while (done < total)
    {
        iovec parts[2];
        int count = 0;
        if (done < size)
            parts[count++] = {const_cast<char*>(body + done), size - done};
        const size_t endDone = done > size ? done - size : 0;
        parts[count++] = {const_cast<char*>(kLineEnd + endDone), 2 - endDone};
        const ssize_t n = writev(fileno(m_file), parts, count);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero progress counts as failure too, or the loop might never end.
        if (n <= 0)
        {
            m_failed = true;
            return;
        }
        done += static_cast<size_t>(n);
        m_position += n;
    }
}

void CLCLogFlushedFile::Output(int, const std::string& line)
{
    std::scoped_lock lock(m_fileLock);
    WriteFlushedLocked(line);
}

namespace
{
// Where the seven digits go in a base name: before the last dot of its file
// part, or at its end.
size_t DigitsPosition(const std::string& baseName)
{
    auto dot = baseName.rfind('.');
    auto slash = baseName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return baseName.size();
    return dot;
}
} // namespace

// "logs/app.log" with 42 gives "logs/app0000042.log"; "logs.d/app" gives "logs.d/app0000042", as
// its dot belongs to the folder. Zero padding makes name order equal number order, which the
// constructor and ProcessingLoop rely on.
std::string CLCLogSmartFile::NumberedName(const std::string& baseName, uint32_t number)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07u", number);
    size_t at = DigitsPosition(baseName);
    return baseName.substr(0, at) + digits + baseName.substr(at);
}

std::vector<std::string> CLCLogSmartFile::ListNumbered(const std::string& baseName)
{
    auto slash = baseName.rfind('/');
    // The slash stays on, so folder plus name has the same form as NumberedName and can be
    // compared with m_fileName.
    std::string folder = slash == std::string::npos ? std::string(".") : baseName.substr(0, slash + 1);
    std::string prefixPath = baseName.substr(0, DigitsPosition(baseName));
    std::string prefix = slash == std::string::npos ? prefixPath : prefixPath.substr(slash + 1);
    std::string suffix = baseName.substr(DigitsPosition(baseName));
    // readdir promises no order; the set sorts the names. A folder that cannot be opened gives an
    // empty list.
    std::set<std::string> found;
    if (DIR* d = opendir(folder.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            std::string name = e->d_name;
            // For "logs/app.log" the prefix is "app" and the suffix ".log", so a match has 3 + 7 +
            // 4 = 14 characters.
            if (name.size() != prefix.size() + 7 + suffix.size())
                continue;
            if (name.compare(0, prefix.size(), prefix) != 0 ||
                name.compare(prefix.size() + 7, std::string::npos, suffix) != 0)
                continue;
            found.insert((slash == std::string::npos ? std::string() : folder) + name);
        }
        closedir(d);
    }
    return std::vector<std::string>(found.begin(), found.end());
}

CLCLogSmartFile::CLCLogSmartFile(const std::string& baseName, bool housekeeping)
    : m_housekeeping(housekeeping), m_firstDelay(600), m_maxSize(kDefaultMaxSize), m_maxCount(kDefaultMaxCount),
      m_currentNumber(0), m_baseName(baseName)
{
    // Logging resumes in the highest-numbered file, appending to it; with none present it starts
    // at 0.
    auto existing = ListNumbered(baseName);
    if (!existing.empty())
    {
        // Same folder and length as the base, so the digits stand at the
        // same place.
        m_currentNumber = std::atoi(existing.back().substr(DigitsPosition(baseName), 7).c_str());
    }
    {
        std::scoped_lock lock(m_fileLock);
        OpenLocked(NumberedName(m_baseName, static_cast<uint32_t>(m_currentNumber)));
    }
    LogRaw("\n-----------------[ LOG OPENED  ]-------------\n");
    if (m_housekeeping)
        m_housekeepingThread.StartHeld(this, this, &CLCLogSmartFile::ProcessingLoop,
                                       "CLCLogFlushedFile::LogLine0");
}

CLCLogSmartFile::~CLCLogSmartFile()
{
    // Stopped before m_fileLock is taken, because the running pass needs that lock, and before the
    // members it uses are destroyed.
    m_housekeepingThread.Stop("CLCLogSmartFile::~CLCLogSmartFile()", 10000);
    std::scoped_lock lock(m_fileLock);
    CloseLocked();
}

int CLCLogSmartFile::GetCurrentNumber() const
{
    std::scoped_lock lock(m_fileLock);
    return m_currentNumber;
}

// Switching off prevents new passes but does not end one already running.
void CLCLogSmartFile::SetHousekeeping(bool on)
{
    m_housekeeping = on;
    if (on)
        EnsureHousekeeping();
}

void CLCLogSmartFile::SetLimits(uint32_t maxSize, uint32_t maxCount)
{
    m_maxSize = maxSize;
    m_maxCount = maxCount;
}

void CLCLogSmartFile::AdvanceLocked()
{
    CloseLocked();
    // 9999999 is followed by 0, as an eighth digit would break the name length ListNumbered
    // matches.
    m_currentNumber = m_currentNumber >= 9999999 ? 0 : m_currentNumber + 1;
    OpenLocked(NumberedName(m_baseName, static_cast<uint32_t>(m_currentNumber)));
}

void CLCLogSmartFile::EnsureHousekeeping()
{
    if (m_housekeeping && !m_housekeepingThread.IsRunning(0))
        m_housekeepingThread.StartHeld(this, this, &CLCLogSmartFile::ProcessingLoop,
                                       "CLCLogFlushedFile::LogLine0");
}

void CLCLogSmartFile::Output(int, const std::string& line)
{
    // One hold of the file lock for the move past a failed file, the line
    // and the rotation: every line pays for the lock once.
    bool moved = false;
    {
        std::scoped_lock lock(m_fileLock);
        // If the next file cannot be opened either, this line is dropped and the next call tries
        // the number after it.
        if (m_failed || !m_file)
        {
            AdvanceLocked();
            moved = true;
        }
        WriteFlushedLocked(line);
        // Checked after the write, so a line is not split between files: with a limit of 1000, a
        // 30-byte line at 990 ends at 1020 and then the file rotates.
        if (m_file && !m_failed && m_position > static_cast<int64_t>(m_maxSize.load()))
        {
            std::fprintf(m_file, "eog%07u\r\n", static_cast<unsigned>(m_currentNumber));
            std::fflush(m_file);
            AdvanceLocked();
            moved = true;
        }
    }
    if (moved)
        EnsureHousekeeping();
}

int CLCLogSmartFile::ProcessingLoop()
{
    // The exchange makes just the first pass wait; later ones, started after a rotation, prune at
    // once. A stop request during the wait ends the pass with nothing deleted.
    uint32_t delay = m_firstDelay.exchange(0);
    if (delay != 0 && m_housekeepingThread.WaitForStopRequest(static_cast<int>(delay * 1000)))
        return 0;
    auto files = ListNumbered(m_baseName);
    std::string open;
    {
        std::scoped_lock lock(m_fileLock);
        open = m_fileName;
    }
    uint32_t keep = m_maxCount.load();
    uint32_t kept = 0;
    // Walks from the highest number down: with 12 files and a limit of 10, the two lowest are
    // deleted.
    for (auto it = files.rbegin(); it != files.rend(); ++it)
    {
        if (kept < keep)
        {
            ++kept;
            continue;
        }
        // After the number wraps the open file sorts first: it stays.
        if (*it == open)
            continue;
        unlink(it->c_str());
    }
    return 0;
}
