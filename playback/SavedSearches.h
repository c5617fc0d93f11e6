// Searches saved under a name in the settings database: T_SEARCH_FILE holds
// the names, T_SEARCH_MKV the criteria and T_SEARCH_DIRECTORY the folders
// (a trigger of the schema deletes both with their T_SEARCH_FILE row).
// Texts are UTF-8 on both sides. Threads: the caller's; the link serialises.
#pragma once

#include "playback/CSearchMKV.h"

#include <functional>
#include <string>

class CDBLink;

// Replaces the search saved under the task's name in one transaction: on
// any failure the old one stays as it was. kDBOk (0) or the failing
// statement's code.
int SaveSearch(CDBLink& link, const CSearchMKV::TaskMKV& task);
// Resets the task to its defaults with `name`, then fills it from the
// search saved under that name, when there is one. An empty name stops
// after the reset.
void LoadSearch(CDBLink& link, CSearchMKV::TaskMKV& task, const std::string& name);
// kDBOk or the statement's code.
int DeleteSavedSearch(CDBLink& link, const std::string& name);
// Each saved name in turn until `callback` returns false.
void ListSavedSearches(CDBLink& link, const std::function<bool(const std::string&)>& callback);
