// Input for the benchmarks that feed MPEG-4 pictures: a whole file read into
// memory, and an elementary stream cut into its pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qb::bench
{
inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Cuts an MPEG-4 elementary stream at its VOP start codes; the headers in
// front of the first VOP stay with it.
inline std::vector<std::vector<uint8_t>> CutPictures(const std::vector<uint8_t>& es)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t k = 0; k < starts.size(); ++k)
    {
        const size_t from = k == 0 ? 0 : starts[k];
        const size_t to = k + 1 < starts.size() ? starts[k + 1] : es.size();
        pictures.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(from),
                              es.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return pictures;
}
} // namespace qb::bench
