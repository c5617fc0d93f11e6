// The expat-driven reader of the XML data binding.
#include "audit/XParser.h"

#include <climits>
#include <cstring>
#include <expat.h>

namespace
{
bool IsTrimSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

XParser::~XParser()
{
    if (m_parser)
        XML_ParserFree(m_parser);
}

void XParser::Attach(XNode* root)
{
    if (m_parser)
    {
        XML_ParserFree(m_parser);
        m_parser = nullptr;
    }
    m_root = root;
    m_current = nullptr;
    m_lastClosed = nullptr;
    m_text.clear();
    m_error = 0;
    m_errorLine = 0;
    m_errorLineRecorded = false;
    if (!root)
        return;
    m_parser = XML_ParserCreate(nullptr);
    if (!m_parser)
    {
        m_error = XML_ERROR_NO_MEMORY;
        return;
    }
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &XParser::OnStart, &XParser::OnEnd);
    XML_SetCharacterDataHandler(m_parser, &XParser::OnText);
}

bool XParser::Feed(const void* bytes, size_t length)
{
    if (m_error != 0 || !m_parser)
        return false;
    if (XML_GetErrorCode(m_parser) != XML_ERROR_NONE)
    {
        m_error = XML_GetErrorCode(m_parser);
        return false;
    }
    const char* p = static_cast<const char*>(bytes);
    while (length > 0)
    {
        int piece = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
        if (XML_Parse(m_parser, p, piece, XML_FALSE) != XML_STATUS_OK)
        {
            if (m_error == 0)
                m_error = XML_GetErrorCode(m_parser);
            return false;
        }
        p += piece;
        length -= static_cast<size_t>(piece);
    }
    return m_error == 0 && XML_GetErrorCode(m_parser) == XML_ERROR_NONE;
}

bool XParser::HasError()
{
    if (m_error == 0 && m_parser)
        m_error = XML_GetErrorCode(m_parser);
    return m_error != 0;
}

const char* XParser::GetErrorText()
{
    const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(m_error));
    return text ? text : "";
}

unsigned XParser::GetErrorLine()
{
    if (m_errorLineRecorded || !m_parser)
        return m_errorLine;
    return static_cast<unsigned>(XML_GetCurrentLineNumber(m_parser));
}

void XParser::Fail(int code)
{
    m_error = code;
    m_errorLine = static_cast<unsigned>(XML_GetCurrentLineNumber(m_parser));
    m_errorLineRecorded = true;
    // Later input must not reach the tree; stopping also spares expat the
    // rest of the piece.
    XML_StopParser(m_parser, XML_FALSE);
}

void XParser::OnStart(void* self, const char* name, const char**)
{
    XParser* p = static_cast<XParser*>(self);
    if (p->m_error != 0)
        return;
    if (p->m_current)
    {
        XNode* child = p->m_current->FindChild(name, p->m_lastClosed);
        if (!child)
        {
            p->Fail(kUnknownElement);
            return;
        }
        p->m_current = child;
    }
    else if (std::strcmp(name, p->m_root->GetName()) == 0)
    {
        p->m_current = p->m_root;
    }
    p->m_text.clear();
}

void XParser::OnEnd(void* self, const char*)
{
    XParser* p = static_cast<XParser*>(self);
    if (p->m_error != 0 || !p->m_current)
        return;
    size_t begin = 0;
    size_t end = p->m_text.size();
    while (begin < end && IsTrimSpace(p->m_text[begin]))
        ++begin;
    while (end > begin && IsTrimSpace(p->m_text[end - 1]))
        --end;
    std::string text = p->m_text.substr(begin, end - begin);
    p->m_current->SetText(text.c_str());
    p->m_text.clear();
    p->m_lastClosed = p->m_current;
    // The attached root may sit inside a larger tree; reading stops at it.
    p->m_current = p->m_current == p->m_root ? nullptr : p->m_current->GetParent();
}

void XParser::OnText(void* self, const char* text, int length)
{
    XParser* p = static_cast<XParser*>(self);
    if (p->m_error != 0)
        return;
    p->m_text.append(text, static_cast<size_t>(length));
}
