// The base library's exceptions. They are thrown and caught only as
// SPtr<CLCException>; a device exception carries a DeviceError code and a
// detail number (for kDeviceSocketError the socket error).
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
    // For kDeviceSystemFunctionError the calling thread's errno is taken
    // here, so construct the exception right after the failing system call.
    CLCDeviceException(int32_t code, int32_t line, const char* sourceFile, uint32_t extra = 0);

    const char* GetText() override;
    uint32_t GetExtra() const { return m_extra; }

private:
    uint32_t m_extra;
};

// The codes a device exception carries (GetCode). The numbers are written
// in log lines and peers' reports, and DeviceErrorText gives each its text;
// 14 to 20 have no meaning. kDeviceSocketError carries
// the socket error number as its extra; kDeviceSystemFunctionError takes
// errno when the exception is made.
enum DeviceError : int32_t
{
    kDeviceUnexpectedError = 0,
    kDeviceNoCarrier = 1,
    kDeviceTerminationRequest = 2,
    kDeviceWritingTimeout = 3,
    kDeviceReadingTimeout = 4,
    kDeviceInitFailed = 5,
    kDeviceOverrun = 6,
    kDeviceReadingError = 7,
    kDeviceWritingError = 8,
    kDeviceSocketError = 9, // "WSA LAST ERROR"
    kDeviceIsdnLowerLayerError = 10,
    kDeviceRxBufferOverflow = 11,
    kDeviceDenied = 12,
    kDeviceMemoryAllocationError = 13,
    kDeviceOk = 21,
    kDeviceLineBusy = 22,
    kDeviceModemCommandError = 23,
    kDeviceNoDialtone = 24,
    kDeviceNoResponse = 25,
    kDeviceCommandFailed = 26,
    kDeviceSystemFunctionError = 27,
    kDeviceNoParitySelected = 28,
    kDeviceInvalidHandle = 29,
    kDeviceTimeout = 30,
    kDeviceUnknownDevice = 31,
    kDeviceConnectingChannelOneFailed = 32,
    kDeviceConnectingChannelTwoFailed = 33,
    kDeviceCantConnect = 34,
    kDeviceCapiNotRegistered = 35,
    kDeviceNoIndication = 36,
    kDeviceWrongDevice = 37,
    kDeviceUnsupportedDevice = 38,
    kDeviceLibraryNotInitialized = 39,
    kDeviceCantOpen = 40,
    kDeviceAlreadyAttached = 41,
    kDeviceNotAttached = 42,
    kDeviceNoDeviceData = 43,
    kDeviceCantSend = 44,
    kDeviceDisconnectionRequest = 45,
    kDeviceIncorrectPassword = 46,
    kDeviceCantRegisterCapi = 47,
    kDeviceCantReleaseCapi = 48,
    kDeviceCantResolveAddress = 49,
    kDeviceWrongNumber = 50,
    kDeviceNoAnswer = 51,
};

// Text of a device error code ("UNDEFINED ERROR" for an unknown code).
const char* DeviceErrorText(int32_t code);

// Text of a socket error number as the socket devices report it; null when
// the number is not in the table.
const char* SocketErrorText(uint32_t error);

// Builds and throws a device exception from the current source position.
#define QB_THROW_DEVICE(code, extra)                                                               \
    throw SPtr<CLCException>(new CLCDeviceException((code), __LINE__, __FILE__, (extra)))
