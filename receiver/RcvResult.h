#pragma once

#include <cstdint>

// What the engine's entry points answer. The numbers are the receiver
// interface's result table, which the program maps to its texts; the engine
// uses only these.
enum RcvResult : int32_t
{
    RcvOk = 0,
    RcvFailed = 1,             // internal failure
    RcvUnknownDisplay = 2,
    RcvTimeout = 3,            // the caller's time budget ran out
    RcvNotImplemented = 7,     // an entry point the program never calls
    RcvCannotExecuteNow = 8,   // re-entrant call from the display's own callback, or display closing
    RcvLowLevelError = 9,      // read I/O error
    RcvIncorrectParameter = 11,
    RcvUnsupported = 15,       // source or codec not supported, FFmpeg absent
    RcvCapacityExceeded = 18,  // more than 16 displays, or a buffer too small
    RcvAccessDenied = 20,      // no accepted password, or a wrong one
    RcvCommandFailed = 22,     // first picture undecodable
    RcvNoImageMedia = 24,      // nothing loaded
    RcvUnknownRecording = 30,  // missing, unreadable or unknown file
    RcvWrongConnectionType = 36,
    // GetRecordingInfo's answer while a protected recording has no accepted
    // password: the interface has always given 0x80070005 there, and the
    // program reads it as "ask for the password".
    RcvInfoAccessDenied = static_cast<int32_t>(0x80070005u),
};

// The program's text for a result, as its proxy shows it ("Unknown error"
// for any other number).
const char* RcvResultText(int32_t result);
