// Translation table: parsing of the language pack's translation text and
// the lookup of texts.
#include "app/CTranslator.h"

#include "base/StringUtils.h"

#include <cstdlib>
#include <cwctype>

namespace
{
// Reads a translation text into a map from source to translation and looks texts up in it.
// ParseText takes raw lines from NextLine, converts each with the text's code page and stores a
// pair when a separator line closes it. Translate trims its argument before the lookup while the
// parser stores lines as converted, so a source line must have no white space at its ends to be
// found.
std::wstring_view TrimWide(std::wstring_view text)
{
    size_t begin = 0;
    while (begin < text.size() && std::iswspace(static_cast<wint_t>(text[begin])))
        ++begin;
    // The end stops at begin, so an all-blank text gives an empty view. With two blanks before
    // "Hi" and one after, begin is 2 and end is 4.
    size_t end = text.size();
    while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// Cuts the next line from `rest`: the text up to the line feed, without a
// carriage return in front of it. False at the end of the text.
bool NextLine(std::string_view& rest, std::string_view& line)
{
    // A final line feed adds no empty line: "a\r\nb\n" gives "a", then "b", then false.
    if (rest.empty())
        return false;
    size_t lf = rest.find('\n');
    if (lf == std::string_view::npos)
    {
        line = rest;
        rest = {};
    }
    else
    {
        line = rest.substr(0, lf);
        rest.remove_prefix(lf + 1);
    }
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

// The code page a "codepage=" line names: UTF-8 when it says "UTF8",
// otherwise the number after "codepage=" as atoi reads it.
unsigned CodePageOfLine(std::string_view line, size_t keyPos)
{
    if (line.find("UTF8") != std::string_view::npos)
        return kCodePageUtf8;
    // The copy gives atoi the terminating null that a string_view lacks.
    std::string number(line.substr(keyPos + std::string_view("codepage=").size()));
    int value = std::atoi(number.c_str());
    // "codepage=1251" gives 1251. Text that is no positive number gives kCodePageAnsi, not
    // kDefaultCodePage, which serves texts without such a line.
    return value > 0 ? static_cast<unsigned>(value) : kCodePageAnsi;
}
} // namespace

CTranslator& CTranslator::Instance()
{
    static CTranslator translator;
    return translator;
}

std::wstring CTranslator::Translate(std::wstring_view text) const
{
    std::wstring trimmed(TrimWide(text));
    if (trimmed.empty())
        return trimmed;
    auto it = m_table.find(trimmed);
    if (it != m_table.end() && !it->second.empty())
        return it->second;
    return trimmed;
}

std::string CTranslator::TranslateUtf8(std::string_view text) const
{
    return WStringToUtf8String(Translate(Utf8StringToWString(text)));
}

bool CTranslator::LoadFromResource(const char* data, size_t length)
{
    if (!data || length == 0)
        return false;
    // The table is not emptied first, so pairs of an earlier load stay unless the new text
    // replaces them; Clear starts afresh.
    return ParseText(std::string_view(data, length), m_table, false);
}

bool CTranslator::ParseText(std::string_view text, Table& table, bool longSeparator)
{
    const std::wstring_view separator = longSeparator ? kLongSeparator : kSeparator;
    unsigned codePage = kDefaultCodePage;
    std::string_view rest = text;
    std::string_view line;
    bool first = true;
    std::wstring source;
    std::wstring translation;
    bool haveSource = false;
    bool haveTranslation = false;
    while (NextLine(rest, line))
    {
        // Only the first line may name the code page. If it does not, it is treated as ordinary
        // entry text.
        if (first)
        {
            first = false;
            size_t key = line.find("codepage=");
            if (key != std::string_view::npos)
            {
                codePage = CodePageOfLine(line, key);
                continue;
            }
        }
        std::wstring wide = MultiByteToWString(line.data(), line.size(), codePage);
        // Blank lines are skipped here, so they never take the place of a source or a translation.
        if (wide.empty())
            continue;
        if (wide == separator)
        {
            // A pair is stored only at its separator, so the last entry needs one too. A source
            // without a translation is dropped.
            if (haveSource && haveTranslation)
                table[source] = translation;
            haveSource = haveTranslation = false;
            source.clear();
            translation.clear();
        }
        else if (!haveSource)
        {
            source = std::move(wide);
            haveSource = true;
        }
        else if (!haveTranslation)
        {
            // Further lines before the separator match no branch: "Open", "Apri", "extra", "<#"
            // stores "Apri" for "Open".
            translation = std::move(wide);
            haveTranslation = true;
        }
    }
    return true;
}
