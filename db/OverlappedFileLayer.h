// The cancellable file layer "win32OVL": SQLite's default file layer with
// every read and write of a database, journal or WAL file abandonable
// through the link's cancel event. A transfer started while the event is
// set fails at once; one that ends after the event was set fails with
// SQLITE_IOERR and leaves the file unusable until SQLite closes it.
#pragma once

struct sqlite3;
struct sqlite3_file;
class CEvent;

// Registers the layer unless it is registered already; returns SQLite's
// result. It is not made the default: links of the other engine versions
// keep the system's layer.
int RegisterOverlappedFileLayer();
const char* GetOverlappedFileLayerName();
// Hands the cancel event to one file of the layer (0), or -1 when the file
// does not belong to it.
int SetCancelEvent(sqlite3_file* file, CEvent* event);
// Hands the link's cancel event to the main database file and its journal.
void SetOverlappedCancelEvent(sqlite3* db, CEvent* event);
