// The settings database "config.dat" in the program's folder: opening it
// (a read-only file is copied into a memory database whose changes are lost
// at exit), bringing its schema up to date from the compiled-in script and
// seeding the rows the program cannot live without. Runs on the main thread
// before any window exists, so its texts are English.
#pragma once

#include <string>
#include <string_view>

class CDBLink;
class CDBLocalLink;
class CShellNotifier;

enum ESettingsDbResult
{
    SettingsDbOk = 0,
    SettingsDbNotOpen = -1,      // the link is not open
    SettingsDbScriptFailed = -2, // the stored version or a statement of the script failed; nothing of it was kept
    SettingsDbNoScript = -3,     // no script of that number
};

// "config.dat" in the program's folder.
std::string SettingsDatabasePath();

// What an old SQLite 2 settings file is renamed to when it has been
// imported: "config.dat.sqlite2" (with ".2", ".3", ... added when that name
// is taken).
inline constexpr const char kSqlite2KeptSuffix[] = ".sqlite2";

// Imports the SQLite 2 settings file `path` into a new SQLite 3 file of the
// same name, every table, row, index and trigger; the old file is kept
// beside it. Returns the kept file's path, empty when nothing changed (the
// reason is logged).
std::string ImportSqlite2Settings(const std::string& path);

// The process-wide settings link, unopened until the main frame opens it.
CDBLocalLink& SettingsLink();

class CSettingsDatabase
{
public:
    // The link and the notifier are the caller's and outlive this object.
    CSettingsDatabase(CDBLocalLink& link, CShellNotifier& notifier);

    // Opens `path` (SettingsDatabasePath by default), falling back to a
    // memory database when the file cannot be opened or fails SQLite's
    // check of its pages (the file is then left untouched), updates the
    // schema and seeds T_SETTINGS and T_OVERLAY. An old SQLite 2 file is
    // first imported (ImportSqlite2Settings). True when a database, file
    // or memory, is open.
    bool OpenSettingsDatabase(const std::string& path = SettingsDatabasePath());

    // Runs the script when the version stored for `subject` differs from
    // `version`; the stamp is written only when every statement succeeded.
    int UpdateSchema(int scriptNumber, CDBLink* link, const char* subject, const char* version);
    // Runs a script statement by statement in one transaction; on any
    // failure the transaction is rolled back.
    int RunSchemaScript(CDBLink* link, std::string_view script);

    // The database in use is a memory copy: changes are lost at exit.
    bool IsMemoryDatabase() const { return m_memory; }

private:
    bool OpenMemoryDatabase();
    void Seed();

    CDBLocalLink& m_link;
    CShellNotifier& m_notifier;
    bool m_memory = false;
};
