// Log sinks that write files: a plain appended log file, one flushed after
// every line, and the numbered, rotating, pruned file the application log
// writes. Each line is written without its tag and the blank behind it,
// ended by CR LF as the log files have always been.
#pragma once

#include "base/CLCLogger.h"
#include "base/CLCThread.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

class CLCLogFile : public CLCLogger
{
public:
    CLCLogFile();
    ~CLCLogFile() override;

    void Write(int kind, const std::string& line) override { Output(kind, line); }
    virtual bool Open(const std::string& path);
    virtual void Close();
    // Keeps only the last `count` lines of the file.
    virtual void Trim(int count);
    bool IsGood() const;
    std::string GetFileName() const;

protected:
    void Output(int kind, const std::string& line) override;
    // Writes the line body and a line end; caller holds m_fileLock.
    void WriteLineLocked(const std::string& line);
    // The same, on disk when the call returns (unless a reduction buffer
    // takes the line); caller holds m_fileLock.
    void WriteFlushedLocked(const std::string& line);
    bool OpenLocked(const std::string& path);
    void CloseLocked();

    mutable std::mutex m_fileLock;                 // guards the members below
    FILE* m_file = nullptr;                        // guarded by m_fileLock
    bool m_failed = false;                         // guarded by m_fileLock
    int64_t m_position = 0;                        // guarded by m_fileLock: bytes in the file
    std::string m_fileName;                        // guarded by m_fileLock
    std::unique_ptr<std::ostringstream> m_reduction; // guarded by m_fileLock
};

class CLCLogFlushedFile : public CLCLogFile
{
protected:
    void Output(int kind, const std::string& line) override;
};

class CLCLogSmartFile : public CLCLogFlushedFile, public CLCThreadUser
{
public:
    static constexpr uint32_t kDefaultMaxSize = 10485760;
    static constexpr uint32_t kDefaultMaxCount = 10;

    CLCLogSmartFile(const std::string& baseName, bool housekeeping);
    ~CLCLogSmartFile() override;

    void Trim(int) override {}
    void SetHousekeeping(bool on);
    void SetLimits(uint32_t maxSize, uint32_t maxCount);
    int GetCurrentNumber() const;
    // Seconds the first housekeeping pass waits (600 by default).
    void SetFirstDelay(uint32_t seconds) { m_firstDelay = seconds; }
    // Waits for a running housekeeping pass to end (for tests and shut-down).
    bool WaitHousekeeping(int ms) { return !m_housekeepingThread.IsRunning(ms); }

    // The numbered name of `number` for `baseName`: "%07u" before the last
    // dot of the file part, or at the end without one.
    static std::string NumberedName(const std::string& baseName, uint32_t number);
    // The numbered files of `baseName` that exist, sorted by name.
    static std::vector<std::string> ListNumbered(const std::string& baseName);

    int ProcessingLoop() override;

protected:
    void Output(int kind, const std::string& line) override;

private:
    void AdvanceLocked();
    void EnsureHousekeeping();

    std::atomic<bool> m_housekeeping;
    std::atomic<uint32_t> m_firstDelay;
    std::atomic<uint32_t> m_maxSize;
    std::atomic<uint32_t> m_maxCount;
    int32_t m_currentNumber; // guarded by m_fileLock
    std::string m_baseName;
    CLCThread m_housekeepingThread;
};
