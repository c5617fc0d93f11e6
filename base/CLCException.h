// The base library's exceptions. They are thrown and caught only as
// SPtr<CLCException>; a device exception carries a device error code and a
// detail number (for code 9 the socket error).
#pragma once

#include "base/SPtr.h"

#include <cstdint>

class CLCException : public CLCReferenceCounter
{
public:
    enum Kind : uint32_t
    {
        KindException = 1,
        KindDeviceException = 3,
    };

    CLCException(int32_t code, int32_t line, const char* sourceFile, int32_t systemError = 0,
                 const char* text = nullptr);
    ~CLCException() override = default;

    // The message text, built on first use and kept.
    virtual const char* GetText();

    int32_t GetCode() const { return m_code; }
    uint32_t GetKind() const { return m_kind; }
    int32_t GetSystemError() const { return m_systemError; }
    int32_t GetLine() const { return m_line; }
    const char* GetSourceFile() const { return m_sourceFile; }
    const char* GetClassText() const { return m_classText; }

protected:
    void SetText(const char* text);

    int32_t m_code;
    uint32_t m_kind;
    int32_t m_systemError;
    int32_t m_line;
    char m_sourceFile[50];
    char m_classText[50];
    char m_text[200];
};

class CLCDeviceException : public CLCException
{
public:
    // For code 27 the calling thread's errno is taken here, so construct the
    // exception right after the failing system call.
    CLCDeviceException(int32_t code, int32_t line, const char* sourceFile, uint32_t extra = 0);

    const char* GetText() override;
    uint32_t GetExtra() const { return m_extra; }

private:
    uint32_t m_extra;
};

// Text of a device error code ("UNDEFINED ERROR" for an unknown code).
const char* DeviceErrorText(int32_t code);

// Text of a socket error number as the socket devices report it; null when
// the number is not in the table.
const char* SocketErrorText(uint32_t error);

// Builds and throws a device exception from the current source position.
#define QB_THROW_DEVICE(code, extra)                                                               \
    throw SPtr<CLCException>(new CLCDeviceException((code), __LINE__, __FILE__, (extra)))
