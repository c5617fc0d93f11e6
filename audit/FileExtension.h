// The extension of a file name, lower-cased with its dot (".jpg"), by which
// the audit code tells snapshots, images and recordings apart; empty when
// the last path element has none.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

inline std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}
