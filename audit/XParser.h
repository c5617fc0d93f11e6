// Reads element-only XML text into a tree of the data binding, over the
// expat parser. Text may be fed in pieces split anywhere; no piece is ever
// final, so a document that stops early is not an error here -- it shows
// as missing elements (XNode::FindMissing).
#pragma once

#include "audit/XNode.h"

#include <cstddef>
#include <string>

typedef struct XML_ParserStruct* XML_Parser;

class XParser
{
public:
    // The recorded code of an element the tree does not know: expat's
    // "undefined entity".
    static constexpr int kUnknownElement = 11;

    XParser() = default;
    ~XParser();
    XParser(const XParser&) = delete;
    XParser& operator=(const XParser&) = delete;

    // Drops any earlier parser and starts one for `root` (none: detached).
    void Attach(XNode* root);
    // True when the piece was accepted and no error has been met.
    bool Feed(const void* bytes, size_t length);
    bool HasError();
    // expat's message for the recorded error.
    const char* GetErrorText();
    unsigned GetErrorLine();

private:
    static void OnStart(void* self, const char* name, const char** attributes);
    static void OnEnd(void* self, const char* name);
    static void OnText(void* self, const char* text, int length);
    void Fail(int code);

    XML_Parser m_parser = nullptr;
    int m_error = 0;
    unsigned m_errorLine = 0;
    bool m_errorLineRecorded = false;
    XNode* m_root = nullptr;
    XNode* m_current = nullptr;
    XNode* m_lastClosed = nullptr;
    std::string m_text; // character data of the element being read
};
