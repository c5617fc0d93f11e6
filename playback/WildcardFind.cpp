// Wildcard search in linear passes: the pattern is cut at its stars into
// literal segments, which are then found left to right.
#include "playback/WildcardFind.h"

#include "base/StringUtils.h"

#include <cwctype>
#include <string>
#include <vector>

namespace
{
struct Matcher
{
    bool caseSensitive;

    bool Same(wchar_t a, wchar_t b) const
    {
        return a == b || (!caseSensitive &&
                          std::towupper(static_cast<wint_t>(a)) == std::towupper(static_cast<wint_t>(b)));
    }
    bool EqualAt(std::wstring_view text, size_t at, std::wstring_view segment) const
    {
        if (at > text.size() || segment.size() > text.size() - at)
            return false;
        for (size_t i = 0; i < segment.size(); ++i)
            if (!Same(text[at + i], segment[i]))
                return false;
        return true;
    }
    // First position at or after `from` where `segment` lies in `text`.
    std::optional<size_t> Find(std::wstring_view text, size_t from, std::wstring_view segment) const
    {
        if (segment.empty())
            return from <= text.size() ? std::optional<size_t>(from) : std::nullopt;
        for (size_t at = from; at + segment.size() <= text.size(); ++at)
            if (EqualAt(text, at, segment))
                return at;
        return std::nullopt;
    }
};

// The literal runs between the stars; "**" is a literal star. n stars give
// n + 1 segments, empty ones included.
std::vector<std::wstring> SplitAtStars(std::wstring_view pattern)
{
    std::vector<std::wstring> segments(1);
    for (size_t i = 0; i < pattern.size(); ++i)
    {
        if (pattern[i] != L'*')
            segments.back() += pattern[i];
        else if (i + 1 < pattern.size() && pattern[i + 1] == L'*')
        {
            segments.back() += L'*';
            ++i;
        }
        else
            segments.emplace_back();
    }
    return segments;
}
} // namespace

std::optional<size_t> WildcardFind(std::wstring_view text, std::wstring_view pattern, bool whole,
                                   bool caseSensitive, bool wildcards)
{
    const Matcher m{caseSensitive};
    if (!wildcards)
    {
        if (whole)
            return text.size() == pattern.size() && m.EqualAt(text, 0, pattern) ? std::optional<size_t>(0)
                                                                                : std::nullopt;
        return m.Find(text, 0, pattern);
    }
    const std::vector<std::wstring> segments = SplitAtStars(pattern);
    const size_t last = segments.size() - 1;
    if (whole)
    {
        if (last == 0)
            return text.size() == segments[0].size() && m.EqualAt(text, 0, segments[0])
                       ? std::optional<size_t>(0)
                       : std::nullopt;
        // First segment at the start, last at the end, the others greedily
        // in between without overlapping either.
        const std::wstring& head = segments[0];
        const std::wstring& tail = segments[last];
        if (head.size() + tail.size() > text.size() || !m.EqualAt(text, 0, head) ||
            !m.EqualAt(text, text.size() - tail.size(), tail))
            return std::nullopt;
        const std::wstring_view middle = text.substr(0, text.size() - tail.size());
        size_t at = head.size();
        for (size_t i = 1; i < last; ++i)
        {
            std::optional<size_t> found = m.Find(middle, at, segments[i]);
            if (!found)
                return std::nullopt;
            at = *found + segments[i].size();
        }
        return 0;
    }
    // Anywhere: the earliest place of the first segment is where the first
    // match begins, provided the other segments follow it; if they do not
    // follow the earliest place, they follow no later one either.
    std::optional<size_t> begin = m.Find(text, 0, segments[0]);
    if (!begin)
        return std::nullopt;
    size_t at = *begin + segments[0].size();
    for (size_t i = 1; i <= last; ++i)
    {
        std::optional<size_t> found = m.Find(text, at, segments[i]);
        if (!found)
            return std::nullopt;
        at = *found + segments[i].size();
    }
    return begin;
}

std::optional<size_t> WildcardFindUtf8(std::string_view text, std::string_view pattern, bool whole,
                                       bool caseSensitive, bool wildcards)
{
    return WildcardFind(Utf8StringToWString(text), Utf8StringToWString(pattern), whole, caseSensitive,
                        wildcards);
}
