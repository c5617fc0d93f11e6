// The translation table of the user interface: texts the code shows are
// written in English and looked up here before they are shown. The table is
// filled once at start-up from the active language pack and only read
// afterwards, so it needs no lock (main thread only).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

class CTranslator
{
public:
    // Separator lines that end an entry of the translation text.
    static constexpr std::wstring_view kSeparator = L"<#";
    static constexpr std::wstring_view kLongSeparator = L"#>===================<#";
    // Code page of a text without a code-page line.
    static constexpr unsigned kDefaultCodePage = 1258;

    using Table = std::map<std::wstring, std::wstring>;

    // The process-wide translator.
    static CTranslator& Instance();

    // The text trimmed of white space at both ends, translated when the table
    // holds a non-empty translation for it.
    std::wstring Translate(std::wstring_view text) const;
    // The same for UTF-8 text.
    std::string TranslateUtf8(std::string_view text) const;

    // Parses a translation text into the table; false when there is none.
    bool LoadFromResource(const char* data, size_t length);

    // Parses `text` into `table` (pairs replace earlier pairs of the same
    // source). True when the end of the text was reached.
    static bool ParseText(std::string_view text, Table& table, bool longSeparator);

    const Table& GetTable() const { return m_table; }
    void Clear() { m_table.clear(); }

private:
    Table m_table; // main thread only
};
