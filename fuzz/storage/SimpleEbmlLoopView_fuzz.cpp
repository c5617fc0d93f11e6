// Fuzzes the simple EBML view over a loop's sector data: the stream probe,
// the RawHeader and reading and seeking the image, with the loop's break
// index and fragment list built from the same sector records first.
#include "fuzz/storage/FuzzLoop.h"
#include "storage/CMFCSimpleEBMLLoopFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzz_loop::WriteLoop(data, size))
        return 0;
    const uint8_t* c = data;
    SPtr<CMetaFileSystem2> fs(new CMetaFileSystem2());
    if (!fuzz_loop::StartLoop(*fs))
        return 0;
    fs->LoadBreaks();
    fs->BuildVideoFragments();
    {
        CMFCSimpleEBMLLoopFile view;
        LoopFileOpenParams params;
        params.fileSystem = fs.Get();
        params.name = fuzz_loop::ChooseName(c[12]);
        const int32_t base = 1614834367; // the loop's first sector, in seconds since 1970
        params.start = c[8] ? base + c[8] - 16 : 0;
        params.end = c[9] ? base + c[9] - 16 : 0;
        const int opened = (c[13] & 1) ? view.OpenLengthOnly(params) : view.OpenRecording(params);
        if (opened == 0)
        {
            std::vector<uint8_t> buffer(1 + c[10] * 37);
            for (int k = 0; k < 64 && view.Read(buffer.data(), static_cast<int64_t>(buffer.size())) > 0; ++k)
            {
            }
            view.Seek(static_cast<int64_t>(c[11]) * 97, c[13] >> 1 & 3);
            view.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
        }
        view.Close();
    }
    fs->Stop();
    return 0;
}
