// The program's own SQL functions, registered on every handle a link
// opens, and the regular-expression matcher behind `regexp`.
#pragma once

#include <string>

struct sqlite3;
struct DBEngineOps;

// Registers the function set of ops->functionSet (2 or 3) on the handle;
// the adapter is the user data of the functions that need it.
void RegisterDBFunctions(sqlite3* db, DBEngineOps* ops);

// The adapter's regexp hook: 1 match, 0 none, -1 error (*error gets the
// compile error). Compiled expressions are cached per thread and pattern.
int RegexpMatcher(void* context, const char* pattern, const char* text, std::string* error);
