// Exceptions of the base library and the device error texts.
#include "base/CLCException.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
// Carries an error from the point of failure to whoever reports it, as a code, a source position
// and a text held in fixed arrays inside the exception. The constructors copy what they are given,
// and GetText builds the message on its first call and keeps it in m_text. An empty m_text means
// "not built yet", a rule that both GetText versions and SetText share. The code table supplies
// the words when nothing more exact is known.
void CopyCut(char* dst, size_t size, const char* src)
{
    if (!src)
    {
        dst[0] = 0;
        return;
    }
    // Keep the end of an over-long source path: the file name matters most.
    size_t n = std::strlen(src);
    // The last size - 1 characters are kept: a path of 60 characters going into 50 bytes skips the
    // first 11 and keeps 49 plus the terminating zero.
    if (n >= size)
        src += n - (size - 1);
    std::snprintf(dst, size, "%s", src);
}

struct CodeText
{
    int32_t code;
    const char* text;
};

// Device error codes; the spellings are those peers and logs already carry.
constexpr CodeText kDeviceErrors[] = {
    {kDeviceUnexpectedError, "UNEXCPETED ERROR"},
    {kDeviceNoCarrier, "NO CARRIER"},
    {kDeviceTerminationRequest, "TERMINATION REQUEST"},
    {kDeviceWritingTimeout, "WRITING TIMEOUT"},
    {kDeviceReadingTimeout, "READING TIMEOUT"},
    {kDeviceInitFailed, "INIT FAILED"},
    {kDeviceOverrun, "OVERRUN"},
    {kDeviceReadingError, "READING ERROR"},
    {kDeviceWritingError, "WRITING ERROR"},
    {kDeviceSocketError, "WSA LAST ERROR"},
    {kDeviceIsdnLowerLayerError, "ISDN LOWER LAYER ERROR"},
    {kDeviceRxBufferOverflow, "RX BUFFER OVERFLOW"},
    {kDeviceDenied, "DEVICE DENIED"},
    {kDeviceMemoryAllocationError, "MEMORY ALLOCATION ERROR"},
    {kDeviceOk, "OK"},
    {kDeviceLineBusy, "LINE BUSY"},
    {kDeviceModemCommandError, "MODEM COMMAND ERROR"},
    {kDeviceNoDialtone, "NO DIALTONE"},
    {kDeviceNoResponse, "NO RESPONSE"},
    {kDeviceCommandFailed, "COMMAND FAILED"},
    {kDeviceSystemFunctionError, "SYSTEM FUNCTION ERROR"},
    {kDeviceNoParitySelected, "NO PARITY SELECTED"},
    {kDeviceInvalidHandle, "INVALID HANDLE"},
    {kDeviceTimeout, "TIMEOUT"},
    {kDeviceUnknownDevice, "UNKNOWN DEVICE"},
    {kDeviceConnectingChannelOneFailed, "CONNECTING CHANNEL ONE FILED"},
    {kDeviceConnectingChannelTwoFailed, "CONNECTING CHANNEL TWO FILED"},
    {kDeviceCantConnect, "CANT CONNECT"},
    {kDeviceCapiNotRegistered, "CAPI NOT REGISTERED"},
    {kDeviceNoIndication, "NO INDICATION"},
    {kDeviceWrongDevice, "WRONG DEVICE"},
    {kDeviceUnsupportedDevice, "UNSUPPORTED DEVICE"},
    {kDeviceLibraryNotInitialized, "LIBRARY NOT INITIALIZED"},
    {kDeviceCantOpen, "CANT OPEN"},
    {kDeviceAlreadyAttached, "DEVICE ALREADY ATTACHED"},
    {kDeviceNotAttached, "DEVIC NOT ATTACHED"},
    {kDeviceNoDeviceData, "NO DEVICE DATA"},
    {kDeviceCantSend, "CANT SEND"},
    {kDeviceDisconnectionRequest, "DISCONNECTION REQUEST"},
    {kDeviceIncorrectPassword, "INCORRECT PASSOWRD"},
    {kDeviceCantRegisterCapi, "CANT REGISTER CAPI"},
    {kDeviceCantReleaseCapi, "CANT RELEASE CAPI"},
    {kDeviceCantResolveAddress, "CANT RESOLVE ADDRESS"},
    {kDeviceWrongNumber, "WRONG NUMBER"},
    {kDeviceNoAnswer, "NO ANSWER"},
};
} // namespace

// Searches the table from the top. The text returned is a string literal, so it stays valid after
// the exception is gone. A new device code needs a table entry, or it ends in the fallback text.
const char* DeviceErrorText(int32_t code)
{
    for (const auto& e : kDeviceErrors)
        if (e.code == code)
            return e.text;
    return "UNDEFINED ERROR";
}

CLCException::CLCException(int32_t code, int32_t line, const char* sourceFile, int32_t systemError,
                           const char* text)
    : m_code(code), m_kind(KindException), m_systemError(systemError), m_line(line)
{
    CopyCut(m_sourceFile, sizeof m_sourceFile, sourceFile);
    std::snprintf(m_classText, sizeof m_classText, "%s", "CCL Exception");
    SetText(text);
}

// Null becomes an empty text, which makes GetText fall back to the code's own text. Anything
// beyond 199 characters is cut.
void CLCException::SetText(const char* text)
{
    std::snprintf(m_text, sizeof m_text, "%s", text ? text : "");
}

const char* CLCException::GetText()
{
    if (!m_text[0])
        SetText(DeviceErrorText(m_code));
    return m_text;
}

CLCDeviceException::CLCDeviceException(int32_t code, int32_t line, const char* sourceFile, uint32_t extra)
    : CLCException(code, line, sourceFile, 0, nullptr), m_extra(extra)
{
    // errno belongs to the thread and later calls may change it, so the number is stored now and
    // turned into words only in GetText.
    if (code == kDeviceSystemFunctionError)
        m_systemError = errno;
    // The base constructor has already set the plain kind and class text; both are replaced here.
    m_kind = KindDeviceException;
    std::snprintf(m_classText, sizeof m_classText, "%s", "Device Exception");
}

// Tries the most exact source first: a text already built, then the socket or system error, then
// the code table.
const char* CLCDeviceException::GetText()
{
    if (m_text[0])
        return m_text;
    if (m_code == kDeviceSocketError)
    {
        const char* s = SocketErrorText(m_extra);
        std::snprintf(m_text, sizeof m_text, "Socket error : %s", s ? s : "CANT CONNECT");
    }
    else if (m_code == kDeviceSystemFunctionError && m_systemError != 0)
    {
        char buf[200];
        // This form of strerror_r returns the message pointer, which need not point into buf, so
        // the result is used and not the buffer.
        const char* msg = strerror_r(m_systemError, buf, sizeof buf);
        SetText(msg);
    }
    // Reached with an empty text by the remaining codes, and by a system error whose errno was 0.
    // Line busy with extra 3 gives "LINE BUSY, flags:3".
    if (!m_text[0])
        std::snprintf(m_text, sizeof m_text, "%s, flags:%u", DeviceErrorText(m_code), m_extra);
    return m_text;
}
