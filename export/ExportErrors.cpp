// Texts of the export's result codes.
#include "export/ExportErrors.h"

// Codes are matched as signed 32-bit numbers: 0x80000003 reaches the switch as a negative int32_t
// and yields "write error". Values that match no case, such as 1, fall to the default, so a caller
// gets a printable text for whatever code it passes.
std::string ExportErrorText(int32_t code)
{
    switch (code)
    {
    case kExportOk: return "no error";
    case kExportOutOfData: return "out of data";
    case kExportOutOfInputData: return "out of input data";
    case kExportWriteError: return "write error";
    case kExportWrongArgument: return "wrong argument";
    case kExportOutOfMemory: return "out of memory";
    case kExportProcessingError: return "processing error";
    case kExportUnexpectedError: return "unexpected error";
    case kExportMessageError: return "message error";
    case kExportInvalidChecksumSequence: return "invalid checksum sequence";
    case kExportInvalidChecksum: return "invalid checksum";
    case kExportIdentificationMissing: return "identification string is missing";
    case kExportCanceled: return "canceled by user";
    default: return "unknown error";
    }
}
