// The engine adapter of a link: the engine handle, the client identity the
// SQL functions report, and a table of engine functions filled for one
// engine version at connect. Hooks with their contexts sit beside it; the
// link installs the regexp matcher, the busy hook and the value encoder and
// leaves the others unset.
#pragma once

#include <string>

struct sqlite3;
class CEvent;

struct DBEngineOps
{
    using RowCallback = int (*)(void* context, int columns, char** values, char** names);

    sqlite3* handle = nullptr;
    int generation = 0;  // engine the handle belongs to (3: SQLite 3)
    int functionSet = 0; // 2 or 3: SQL functions and change counting of that generation
    std::string clientUser;    // get_user(): never filled
    std::string clientAddress; // get_ipaddress(): never filled
    std::string enginePath;    // the path given to the engine's open
    int clientTime = 0;        // get_timestamp(): never filled
    std::string lastStatement; // the statement now running or last run
    int lastChanges = 0;       // rows changed by the last exec (generation-2 counting)

    // 1 on success, 0 on failure with an engine-allocated text in *errorText.
    int (*open)(DBEngineOps* ops, const char* path, int flags, char** errorText, CEvent* cancel,
                int journalCode) = nullptr;
    int (*isOpen)(const DBEngineOps* ops) = nullptr;
    void (*close)(DBEngineOps* ops) = nullptr;
    int (*exec)(DBEngineOps* ops, const char* statement, RowCallback callback, void* context,
                char** errorText) = nullptr;
    int (*changes)(DBEngineOps* ops) = nullptr;
    void (*freeErrorText)(char* text) = nullptr;
    bool (*inTransaction)(DBEngineOps* ops) = nullptr;

    // 1 match, 0 no match, -1 error (text in *error).
    int (*regexpMatcher)(void* context, const char* pattern, const char* text, std::string* error) = nullptr;
    void* regexpContext = nullptr;
    // Engine busy calls: non-zero asks the engine to retry.
    int (*busyHook)(void* context, int count) = nullptr;
    void* busyContext = nullptr;
    int (*authorizer)(void* context, int action, const char*, const char*, const char*, const char*) = nullptr;
    void* authorizerContext = nullptr;
    int (*listenerStarter)(void* context, int argc, const char** argv) = nullptr;
    void* listenerContext = nullptr;
    void (*syncNotifier)(void* context, const char* id) = nullptr;
    void* syncContext = nullptr;
    int (*passwordChanger)(void* context, const char* a, const char* b, const char* c) = nullptr;
    void* passwordContext = nullptr;
    // A new heap text (free with delete[]) or null on failure.
    char* (*valueEncoder)(void* context, const char* text, int format, int encoderId) = nullptr;
    void* valueEncoderContext = nullptr;
};
