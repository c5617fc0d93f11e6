// Result codes of the media readers and parsers. The readers report the
// COM-style results their callers have always checked (0 success, negative
// failure, 1 end of data), so the values are those of the HRESULTs. The two
// writers keep small codes of their own: EMkvWriterError
// (CMkvRecordingWriter.h) and ELoopWriterError (CLoopIOCallback.h), whose
// comments say why.
#pragma once

#include <cstdint>

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);

// Short English name of a result ("S_OK", "E_FAIL", ...; "0x%08X" else).
const char* MediaResultText(HRESULT result);
