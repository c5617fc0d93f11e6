// Opening, upgrading and seeding the settings database.
#include "app/CSettingsDatabase.h"

#include "app/CShellNotifier.h"
#include "app/CTranslator.h"
#include "app/SettingsRecords.h"
#include "app/SettingsSchemaScript.h"
#include "base/CLCLogger.h"
#include "base/StringUtils.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "db/CDBTransaction.h"
#include "db/DBEngine.h"
#include "db/DBSchema.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int kBusyTimeoutMs = 3000;
constexpr int kEngineVersion = 2;

// Write access as the program has always tested it: open for writing,
// creating the file when it is missing, and close at once.
bool CanWrite(const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Why an open file cannot serve as the settings database, in the engine's
// words; empty when it can. A file that is no database shows only at its
// first statement, and one whose header is sound opens even when its pages
// are damaged, so every page is checked.
std::string CheckDatabase(CDBLink* link)
{
    CDBRecord record(link);
    if (record.Query("PRAGMA quick_check;") != kDBOk)
    {
        std::string reason = record.GetErrorMessage();
        return reason.empty() ? "the integrity check failed" : reason;
    }
    if (record.IsEmpty())
        return "the integrity check gave no answer";
    std::string answer = record.GetFieldAt(0).AsString();
    if (answer == "ok")
        return {};
    return answer.empty() ? "the integrity check failed" : answer;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The tables of a database with their row counts, in name order.
bool TableCounts(CDBLink* link, std::vector<std::pair<std::string, int>>& counts)
{
    counts.clear();
    CDBRecord tables(link);
    if (tables.Query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;") != kDBOk)
        return false;
    for (; !tables.IsEmpty(); tables.Next())
        counts.emplace_back(tables.GetFieldAt(0).AsString(), 0);
    for (auto& [name, count] : counts)
    {
        if (name.rfind("sqlite_", 0) == 0)
            continue;
        CDBRecord rows(link);
        if (rows.QueryInt(count, "SELECT COUNT(*) FROM \"%w\";", name.c_str()) != kDBOk)
            return false;
    }
    return true;
}

// A name beside `path` that no file has yet: "<path>.sqlite2", else with a
// number added.
std::string FreeKeptName(const std::string& path)
{
    std::string name = path + kSqlite2KeptSuffix;
    for (int n = 2; ::access(name.c_str(), F_OK) == 0; ++n)
        name = path + kSqlite2KeptSuffix + "." + std::to_string(n);
    return name;
}
} // namespace

std::string ImportSqlite2Settings(const std::string& path)
{
    // Every step works on a new file beside the old one; the old file is
    // linked under its kept name before the new one takes its place in one
    // rename, so "config.dat" is at every moment either the old file or the
    // whole new one, and the old settings are never without a copy.
    const std::string importing = path + ".import";
    ::unlink(importing.c_str());
    {
        CDBLocalLink oldLink;
        CDBLocalLink newLink;
        std::vector<std::pair<std::string, int>> oldCounts, newCounts;
        bool ok = oldLink.Open(path, true, kBusyTimeoutMs, kEngineVersion) &&
                  newLink.Open(importing, false, kBusyTimeoutMs, kEngineVersion) &&
                  CopyDatabase(&oldLink, &newLink) && TableCounts(&oldLink, oldCounts) &&
                  TableCounts(&newLink, newCounts) && oldCounts == newCounts;
        if (!ok)
        {
            AppLog().Log(LogLevel::Error,
                         "Configuration file %s is an SQLite 2 database and could not be imported: %s",
                         path.c_str(),
                         oldLink.IsConnected() ? "its tables could not be copied whole"
                                               : oldLink.GetOpenErrorText().c_str());
            newLink.Close();
            ::unlink(importing.c_str());
            return {};
        }
    }
    const std::string kept = FreeKeptName(path);
    std::error_code error;
    if (::link(path.c_str(), kept.c_str()) != 0)
        std::filesystem::copy_file(path, kept, error);
    const bool keptMade = !error && ::access(kept.c_str(), F_OK) == 0;
    if (!keptMade || ::rename(importing.c_str(), path.c_str()) != 0)
    {
        AppLog().Log(LogLevel::Error, "Configuration file %s could not be replaced by its import: %s",
                     path.c_str(), keptMade ? std::strerror(errno) : error.message().c_str());
        // The old file is still in its place: its second name goes too.
        if (keptMade)
            ::unlink(kept.c_str());
        ::unlink(importing.c_str());
        return {};
    }
    AppLog().Log(
        LogLevel::Info,
        "Configuration file %s was an SQLite 2 database: its settings were imported into a new SQLite 3 "
        "file, and the old file is kept as %s",
        path.c_str(), kept.c_str());
    return kept;
}

std::string SettingsDatabasePath()
{
    return GetModuleFolder() + "config.dat";
}

CDBLocalLink& SettingsLink()
{
    static CDBLocalLink link;
    return link;
}

CSettingsDatabase::CSettingsDatabase(CDBLocalLink& link, CShellNotifier& notifier) : m_link(link), m_notifier(notifier)
{
}

bool CSettingsDatabase::OpenMemoryDatabase()
{
    m_memory = true;
    return m_link.Open(std::string(":memory:"), false, kBusyTimeoutMs, kEngineVersion);
}

bool CSettingsDatabase::OpenSettingsDatabase(const std::string& path)
{
    m_memory = false;
    // An old SQLite 2 file is imported into a new file first; one that
    // cannot be imported is never written and serves as a read-only file.
    bool writable = CanWrite(path);
    if (writable && DetectDatabaseFile(path) == DBFileKind::SQLite2)
        writable = !ImportSqlite2Settings(path).empty();
    if (writable)
    {
        bool open = m_link.Open(path, false, kBusyTimeoutMs, kEngineVersion);
        std::string reason = open ? CheckDatabase(&m_link) : m_link.GetOpenErrorText();
        if (open && !reason.empty())
        {
            m_link.Close();
            open = false;
        }
        if (!open)
        {
            // The file is left as it is: it may still be repaired by hand.
            AppLog().Log(LogLevel::Error, "Configuration file %s cannot be read: %s", path.c_str(),
                         reason.c_str());
            m_notifier.ShowMessage(
                CTranslator::Instance().TranslateUtf8(
                    "Configuration file cannot be read. Starting with default configuration"),
                "");
            if (!OpenMemoryDatabase())
                return false;
        }
    }
    else
    {
        AppLog().Log(LogLevel::Info, "Starting with read only configuration");
        m_notifier.ShowMessage(CTranslator::Instance().TranslateUtf8(
                                   "Configuration file seems read only. Starting with read only configuration"),
                               "");
        if (!OpenMemoryDatabase())
            return false;
        CDBLocalLink file;
        if (file.Open(path, true, kBusyTimeoutMs, kEngineVersion))
        {
            CopyDatabase(&file, &m_link);
            file.Close();
        }
    }

    if (UpdateSchema(IDR_SETTINGS_SCRIPT, &m_link, kSettingsScriptSubject, kSettingsScriptVersion) ==
        SettingsDbScriptFailed)
        m_notifier.ShowMessage(CTranslator::Instance().TranslateUtf8(
                                   "Failed to update configuration file! It will be updated at the next start."),
                               CTranslator::Instance().TranslateUtf8("Error"));
    Seed();
    return true;
}

void CSettingsDatabase::Seed()
{
    CDBRecord record(&m_link);
    int count = 0;
    if (record.QueryInt(count, "SELECT COUNT(*) FROM T_SETTINGS;") == kDBOk && count == 0)
        record.Query("INSERT INTO T_SETTINGS(SAP_ADDR,SAP_PORT,LAYOUT_TYPE,LAST_LAYOUT_TYPE) "
                     "VALUES('224.2.127.254',9875,2,1)");
    if (record.Query("SELECT ENABLE_LISTENER FROM T_SETTINGS;") == kDBOk && !record.IsEmpty())
        SettingsValues().sapListenerEnabled = record.GetField("ENABLE_LISTENER").AsInt() != 0;
    count = 0;
    if (record.QueryInt(count, "SELECT COUNT(*) FROM T_OVERLAY;") == kDBOk && count == 0)
        record.Query("INSERT INTO T_OVERLAY(OVL_FONT_FACE,OVL_FONT_SIZE,OVL_XPOS,OVL_YPOS,OVL_SOURCE_NAME,"
                     "OVL_DATE,OVL_TIME) VALUES(1,2,50,800,1,1,1)");
}

int CSettingsDatabase::UpdateSchema(int scriptNumber, CDBLink* link, const char* subject, const char* version)
{
    if (!link || !link->IsConnected())
    {
        AppLog().Log(LogLevel::Failure, "Cannot access configuration database");
        return SettingsDbNotOpen;
    }
    bool haveRow = false;
    unsigned versionId = 0;
    {
        CDBRecord record(link);
        if (record.Query("SELECT VERSION_ID,VERSION_VALUE FROM T_VERSIONS WHERE VERSION_SUBJECT=%Q;",
                         subject) == kDBOk)
        {
            if (!record.IsEmpty())
            {
                if (record.GetField("VERSION_VALUE").AsString() == version)
                    return SettingsDbOk;
                haveRow = true;
                versionId = static_cast<unsigned>(record.GetField("VERSION_ID").AsInt());
            }
        }
        else if (record.GetErrorMessage().rfind("no such table", 0) != 0)
        {
            // Only a new database, without T_VERSIONS, counts as having no
            // stamp. A stamp that could not be read must not be written
            // again beside the one the file holds.
            AppLog().Log(LogLevel::Error, "Cannot read the version of schema script %d: %s", scriptNumber,
                         record.GetErrorMessage().c_str());
            return SettingsDbScriptFailed;
        }
    }
    std::string_view script = LoadScriptResource(scriptNumber);
    if (script.empty())
    {
        AppLog().Log(LogLevel::Error, "Schema script %d is missing", scriptNumber);
        return SettingsDbNoScript;
    }
    int rc = RunSchemaScript(link, script);
    if (rc == SettingsDbNotOpen)
        AppLog().Log(LogLevel::Failure, "Cannot access configuration database");
    if (rc != SettingsDbOk)
        return rc;
    CDBRecord record(link);
    bool stamped = haveRow
                       ? record.Query("UPDATE T_VERSIONS SET VERSION_VALUE=%Q WHERE VERSION_ID=%u;", version,
                                      versionId) == kDBOk
                       : record.Query("INSERT INTO T_VERSIONS(VERSION_SUBJECT,VERSION_VALUE) VALUES(%Q,%Q);",
                                      subject, version) == kDBOk;
    if (!stamped)
        AppLog().Log(LogLevel::Error, "Cannot store the version of schema script %d: %s", scriptNumber,
                     record.GetErrorMessage().c_str());
    return SettingsDbOk;
}

int CSettingsDatabase::RunSchemaScript(CDBLink* link, std::string_view script)
{
    if (!link || !link->IsConnected())
        return SettingsDbNotOpen;
    CDBTransaction transaction(link, true, nullptr, false, false);
    if (!transaction.IsBegun())
    {
        AppLog().Log(LogLevel::Error, "Cannot begin the schema transaction");
        return SettingsDbScriptFailed;
    }
    size_t position = 0;
    while (position < script.size())
    {
        size_t start = position;
        while (start < script.size() && IsBlank(script[start]))
            ++start;
        size_t end = script.find(';', start);
        if (end == std::string_view::npos)
            break; // text after the last ";" is never run
        std::string statement(script.substr(start, end - start + 1));
        // A trigger body holds statements of its own: grow the candidate to
        // the next ";" until it is one complete statement.
        while (!sqlite3_complete(statement.c_str()))
        {
            end = script.find(';', end + 1);
            if (end == std::string_view::npos)
                break;
            statement.assign(script.substr(start, end - start + 1));
        }
        if (end == std::string_view::npos)
            break;
        position = end + 1;

        bool ok;
        const char* kind;
        if (statement.find("CREATE TABLE") != std::string::npos)
        {
            kind = "upgrade";
            ok = link->UpgradeTable(statement.c_str(), true, nullptr);
        }
        else if (statement.find("CREATE") != std::string::npos)
        {
            kind = "create";
            ok = link->EnsureObject(statement.c_str(), true, nullptr);
        }
        else
        {
            kind = "run";
            CDBRecord record(link);
            ok = record.Query("%s", statement.c_str()) == kDBOk;
        }
        if (!ok)
        {
            AppLog().Log(LogLevel::Error, "Schema script: cannot %s: %.200s", kind, statement.c_str());
            transaction.Rollback();
            return SettingsDbScriptFailed;
        }
    }
    if (transaction.Commit() != kDBOk)
    {
        AppLog().Log(LogLevel::Error, "Cannot commit the schema transaction");
        transaction.Rollback();
        return SettingsDbScriptFailed;
    }
    return SettingsDbOk;
}
