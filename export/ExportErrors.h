// Result codes of the AVI and MPEG file export (parser, AVI writers, export
// routes) and their texts. The values are those the export has always
// carried as 32-bit codes from 0x80000001; kept as int32_t they are
// negative.
#pragma once

#include <cstdint>
#include <string>

enum ExportError : int32_t
{
    kExportOk = 0,
    kExportOutOfData = int32_t(0x80000001u), // the input ended (a normal end inside the parser)
    kExportOutOfInputData = int32_t(0x80000002u),
    kExportWriteError = int32_t(0x80000003u),
    kExportWrongArgument = int32_t(0x80000004u),
    kExportOutOfMemory = int32_t(0x80000005u),
    kExportProcessingError = int32_t(0x80000006u),
    kExportUnexpectedError = int32_t(0x80000007u),
    kExportMessageError = int32_t(0x80000008u),
    kExportInvalidChecksumSequence = int32_t(0x80000009u),
    kExportInvalidChecksum = int32_t(0x8000000Au),
    kExportIdentificationMissing = int32_t(0x8000000Bu),
    kExportCanceled = int32_t(0x8000000Cu),
};

// The English text of a code ("no error", "write error", ...; "unknown
// error" for any other value); the dialog translates it.
std::string ExportErrorText(int32_t code);

// The parser's exception: thrown and caught inside the parser only; its
// Process answers with the code.
struct MSP_Exception
{
    int32_t m_code;
    int32_t m_value; // 0, or 1 for a missing output
};
