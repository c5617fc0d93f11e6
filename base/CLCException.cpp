// Exceptions of the base library and the device error texts.
#include "base/CLCException.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
void CopyCut(char* dst, size_t size, const char* src)
{
    if (!src)
    {
        dst[0] = 0;
        return;
    }
    // Keep the end of an over-long source path: the file name matters most.
    size_t n = std::strlen(src);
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
    {0, "UNEXCPETED ERROR"},
    {1, "NO CARRIER"},
    {2, "TERMINATION REQUEST"},
    {3, "WRITING TIMEOUT"},
    {4, "READING TIMEOUT"},
    {5, "INIT FAILED"},
    {6, "OVERRUN"},
    {7, "READING ERROR"},
    {8, "WRITING ERROR"},
    {9, "WSA LAST ERROR"},
    {10, "ISDN LOWER LAYER ERROR"},
    {11, "RX BUFFER OVERFLOW"},
    {12, "DEVICE DENIED"},
    {13, "MEMORY ALLOCATION ERROR"},
    {21, "OK"},
    {22, "LINE BUSY"},
    {23, "MODEM COMMAND ERROR"},
    {24, "NO DIALTONE"},
    {25, "NO RESPONSE"},
    {26, "COMMAND FAILED"},
    {27, "SYSTEM FUNCTION ERROR"},
    {28, "NO PARITY SELECTED"},
    {29, "INVALID HANDLE"},
    {30, "TIMEOUT"},
    {31, "UNKNOWN DEVICE"},
    {32, "CONNECTING CHANNEL ONE FILED"},
    {33, "CONNECTING CHANNEL TWO FILED"},
    {34, "CANT CONNECT"},
    {35, "CAPI NOT REGISTERED"},
    {36, "NO INDICATION"},
    {37, "WRONG DEVICE"},
    {38, "UNSUPPORTED DEVICE"},
    {39, "LIBRARY NOT INITIALIZED"},
    {40, "CANT OPEN"},
    {41, "DEVICE ALREADY ATTACHED"},
    {42, "DEVIC NOT ATTACHED"},
    {43, "NO DEVICE DATA"},
    {44, "CANT SEND"},
    {45, "DISCONNECTION REQUEST"},
    {46, "INCORRECT PASSOWRD"},
    {47, "CANT REGISTER CAPI"},
    {48, "CANT RELEASE CAPI"},
    {49, "CANT RESOLVE ADDRESS"},
    {50, "WRONG NUMBER"},
    {51, "NO ANSWER"},
};
} // namespace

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
    if (code == 27)
        m_systemError = errno;
    m_kind = KindDeviceException;
    std::snprintf(m_classText, sizeof m_classText, "%s", "Device Exception");
}

const char* CLCDeviceException::GetText()
{
    if (m_text[0])
        return m_text;
    if (m_code == 9)
    {
        const char* s = SocketErrorText(m_extra);
        std::snprintf(m_text, sizeof m_text, "Socket error : %s", s ? s : "CANT CONNECT");
    }
    else if (m_code == 27 && m_systemError != 0)
    {
        char buf[200];
        const char* msg = strerror_r(m_systemError, buf, sizeof buf);
        SetText(msg);
    }
    if (!m_text[0])
        std::snprintf(m_text, sizeof m_text, "%s, flags:%u", DeviceErrorText(m_code), m_extra);
    return m_text;
}
