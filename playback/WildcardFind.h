// Pattern search over text with the search's wildcards: "*" stands for any
// run of characters (none included), "**" for one literal "*"; every other
// character stands for itself, compared after upper-casing unless the
// search is case-sensitive.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Where in `text` the first match of `pattern` begins, or none. `whole`:
// the pattern must match the entire text (the answer is then 0). Without
// `wildcards` the pattern is a plain string. An empty pattern matches at 0
// unless `whole` asks for an empty text.
std::optional<size_t> WildcardFind(std::wstring_view text, std::wstring_view pattern, bool whole,
                                   bool caseSensitive, bool wildcards);
// The same for UTF-8 texts; the position counts characters, not bytes.
std::optional<size_t> WildcardFindUtf8(std::string_view text, std::string_view pattern, bool whole,
                                       bool caseSensitive, bool wildcards);
