// The recording-set database of one synchronous-playback member: an SQLite
// file with the one table T_FILE_DATA that tells the receiver which
// recording the member plays and the group's common range. Each display
// has its own file, made with mkstemp in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a folder of the process's own made with mkdtemp),
// so no other user can foresee or replace it; the display removes it when
// it closes. Main thread.
#pragma once

#include <cstdint>
#include <string>

// The statement T_FILE_DATA is created by; the receiver reads it as it is.
extern const char* const kRecordingSetTableSql;

// A new empty file for player `playerNumber` (1 to 6), readable and
// writable by the user only; empty on failure (logged).
std::string MakeRecordingSetFile(int playerNumber);
// Removes a file MakeRecordingSetFile made, with the journal SQLite keeps
// beside it.
void RemoveRecordingSetFile(const std::string& path);
// The folder the files are made in, made when needed; empty on failure.
std::string RecordingSetFolder();
// Removes the folder of the process's own, when one was made and is empty
// (the displays have removed their files). Called when the displays are
// gone; a later RecordingSetFolder makes a new one.
void RemoveRecordingSetFolder();

// Writes the one row: `file` as FD_NAME, camera 0, begin and end in
// seconds since 1970. True when the table and the row are in place.
bool CreateRecordingSetDatabase(const std::string& path, const std::string& file, uint32_t begin, uint32_t end);
