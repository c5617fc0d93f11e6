// Fuzzes the ".rec" view in the "RFL2" layout over a loop's sector data:
// the window, the scramble marks, the records, the trailer digest and
// encryption, reading and seeking the image.
#include "fuzz/storage/FuzzLoop.h"
#include "storage/CMFCRECLoopFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SPtr<CMetaFileSystem2> fs = fuzz_loop::LoopFromInput(data, size);
    if (!fs)
        return 0;
    const uint8_t* c = data;
    {
        CMFCRECLoopFile view;
        LoopFileOpenParams params = fuzz_loop::ChooseOpenParams(c, *fs);
        params.encrypt = c[13] & 2 ? 1 : 0;
        params.integrity = c[13] & 4 ? 1 : 0;
        params.password = c[13] & 8 ? "secret" : "";
        fuzz_loop::ReadThroughView(view, params, c, 256, c[13] >> 4 & 3);
    }
    fs->Stop();
    return 0;
}
