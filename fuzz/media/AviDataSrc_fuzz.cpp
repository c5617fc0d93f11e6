// Fuzzes the AVI reader behind AVI files added to a DVD export: the input
// is the file. It is opened for the codes a DVD export accepts (or for any
// code, as the first byte chooses), its size, rate, length and duration
// asked, and its video samples read through in pieces of a size the first
// byte chooses.
#include "fuzz/FuzzSupport.h"
#include "media/AviDataSrc.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    InstallSilentLog();
    const std::string path = WriteInput("source.avi", data + 1, size - 1);
    if (path.empty())
        return 0;
    uint32_t code = 0;
    AviDataSrc avi(path, 0, (data[0] & 1) ? "divx DIVX DX50 XVID FMP4 H264 MJPG" : nullptr, &code);
    if (avi.IsOpen())
    {
        int32_t width = 0, height = 0;
        avi.GetFrameSize(&width, &height);
        uint32_t rate = 0, scale = 0;
        avi.GetFrameRate(&rate, &scale);
        if (avi.GetFrameCount() < 0)
            std::abort();
        avi.GetDuration();
        std::vector<uint8_t> block(1 + (data[0] >> 1) * 211);
        size_t total = 0;
        for (int n; total < (size_t{64} << 20) && (n = avi.Read(block.data(), static_cast<int>(block.size()))) > 0;)
        {
            if (static_cast<size_t>(n) > block.size())
                std::abort();
            total += static_cast<size_t>(n);
        }
        avi.Close();
        if (avi.IsOpen() || avi.Read(block.data(), 1) != 0)
            std::abort();
    }
    return 0;
}
