// Fuzzes the simple EBML view over a loop's sector data: the stream probe,
// the RawHeader and reading and seeking the image, with the loop's break
// index and fragment list built from the same sector records first.
#include "fuzz/storage/FuzzLoop.h"
#include "storage/CMFCSimpleEBMLLoopFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SPtr<CMetaFileSystem2> fs = fuzz_loop::LoopFromInput(data, size);
    if (!fs)
        return 0;
    {
        CMFCSimpleEBMLLoopFile view;
        fuzz_loop::ReadThroughView(view, fuzz_loop::ChooseOpenParams(data, *fs), data, 64, data[13] >> 1 & 3);
    }
    fs->Stop();
    return 0;
}
