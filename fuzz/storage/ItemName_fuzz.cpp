// Fuzzes the parsers of a loop's item names: tag names and break-segment
// names, as a listing's caller hands them back to open or delete an item.
// A parsed tag name must come back unchanged from the name maker.
#include "fuzz/FuzzSupport.h"
#include "storage/CMetaFileSystem2.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallSilentLog();
    static SPtr<CMetaFileSystem2> fs = []
    {
        SPtr<CMetaFileSystem2> made(new CMetaFileSystem2());
        made->SetLoopInfo("Hall", "Main hall", 7);
        return made;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);

    int64_t start = 0, creation = 0;
    uint32_t sector = 0;
    if (fs->ParseTagName(text, start, creation, sector))
    {
        const std::string again = fs->MakeTagName(start, creation, sector);
        int64_t start2 = 0, creation2 = 0;
        uint32_t sector2 = 0;
        if (!fs->ParseTagName(again, start2, creation2, sector2) || start2 != start ||
            creation2 != creation || sector2 != sector)
            std::abort();
    }

    std::string name;
    uint32_t number = 0;
    if (ParseFragmentName(text, &name, &number) == 0 && name.size() >= text.size())
        std::abort();
    fs->IsLoopName(text);
    return 0;
}
