// The levels of log lines, lowest first. The number is part of every line
// (the "LOG00<nn>" tag and the level letter) and loggers compare it with
// their minimum level, so the values are fixed.
#pragma once

enum class LogLevel : int
{
    Debug = 0,    // "D"
    Info = 1,     // "I"
    Warning = 2,  // "W"
    Error = 3,    // "E"
    Failure = 4,  // "F"; from here up a logger keeps the latest lines
    Critical = 5, // "C"
};
