// Databases written by the real SQLite 2.8 engine, as the recorders write
// their loop catalogues, motion stores, audit databases and settings: kept
// in tests/db/data/sqlite2, each beside the engine's own ".dump" of it
// ("<stem>.dump.sql"), which is what a reader must give back.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// The path of fixture `name` in the source tree; tests read it there and
// copy it before anything may write beside it.
inline std::string Sqlite2Fixture(const std::string& name)
{
    const char* source = std::getenv("QB_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/db/data/sqlite2/" + name;
}

// Copies fixture `name` to `to` (folders made as needed), writable by the
// test. False when the copy failed.
inline bool CopySqlite2Fixture(const std::string& name, const std::string& to)
{
    std::error_code error;
    const std::filesystem::path target(to);
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), error);
    std::filesystem::copy_file(Sqlite2Fixture(name), target,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        return false;
    std::filesystem::permissions(target,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, error);
    return !error;
}

// Makes `to` an SQLite 3 database holding what fixture `stem` holds, from
// the old engine's dump of it ("<stem>.dump.sql"), with the sqlite3 tool.
// False when the tool failed.
inline bool MakeSqlite3CopyOfFixture(const std::string& stem, const std::string& to)
{
    std::error_code error;
    const std::filesystem::path target(to);
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), error);
    std::filesystem::remove(target, error);
    const std::string command =
        "sqlite3 '" + to + "' < '" + Sqlite2Fixture(stem + ".dump.sql") + "' > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Copies the SQLite 2 fixture whose name is `stem` with its own extension
// (".dat", ".db" or ".sdb") to `to`; the counterpart of
// MakeSqlite3CopyOfFixture.
inline bool CopySqlite2FixtureByStem(const std::string& stem, const std::string& to)
{
    for (const char* extension : {".dat", ".db", ".sdb"})
        if (std::filesystem::exists(Sqlite2Fixture(stem + extension)))
            return CopySqlite2Fixture(stem + extension, to);
    return false;
}

// The two forms a fixture's data is tested in: the file the old engine
// wrote, and an SQLite 3 copy of it; a reader must answer alike for both.
struct SFixtureGeneration
{
    const char* name;
    bool (*make)(const std::string& stem, const std::string& to);
};
inline constexpr SFixtureGeneration kFixtureGenerations[] = {
    {"the recorder's SQLite 2 file", &CopySqlite2FixtureByStem},
    {"SQLite 3 copy", &MakeSqlite3CopyOfFixture},
};
