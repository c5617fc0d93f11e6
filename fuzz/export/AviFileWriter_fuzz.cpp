// Fuzzes the AVI writer of MPEG-4 exports over the elements an input
// holds (split before each start code, as the element copier hands them
// on): the layer header's bit reader (ParseVol, whose field widths come
// from the stream), the picture time reader (ParseVopTime, with an
// increment width taken from the layer), the grouping into samples and
// the rate learning. The first byte chooses the fallback rate. The file is
// written to the scratch folder; Finish answers 0 or one of its results.
#include "export/AviFileWriter.h"
#include "fuzz/FuzzSupport.h"

#include <cstdlib>

namespace
{
bool StartCodeAt(const uint8_t* data, size_t size, size_t at)
{
    return at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    InstallSilentLog();
    static const std::string path = ScratchPath("writer.avi");
    int finished = 0;
    {
        AviFileWriter writer(path);
        if (!writer.IsOpen())
            return 0;
        writer.SetFallbackRate(1 + data[0] % 60, 1 + data[0] / 60);
        const uint8_t* body = data + 1;
        const size_t length = size - 1;
        size_t start = 0;
        for (size_t at = 1; at <= length; ++at)
        {
            if (at < length && !StartCodeAt(body, length, at))
                continue;
            const size_t n = at - start;
            // The layer reader is public: it also gets every element alone.
            int width = 0, height = 0, resolution = 0, bits = 0;
            if (AviFileWriter::ParseVol(body + start, n, &width, &height, &resolution, &bits) == 0 &&
                (width < 0 || height < 0 || resolution < 0 || bits < 0 || bits > 16))
                std::abort();
            writer.Write(body + start, static_cast<int>(n));
            start = at;
        }
        finished = writer.Finish();
    }
    if (finished != 0 && finished != AviFileWriter::kFinishWriteError && finished != AviFileWriter::kFinishNoVol &&
        finished != AviFileWriter::kFinishTooLarge)
        std::abort();
    return 0;
}
