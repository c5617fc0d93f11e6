// Fuzzes a loop's catalogue "fsdata.sdb" as found on disk: the input is the
// database file of a small loop with sound sector tables. The loop is
// opened read-only (which upgrades a previous generation on a memory copy
// and loads the chains), listed in every phase, checked, and each
// recording it names is opened and read.
#include "fuzz/storage/FuzzLoop.h"
#include "storage/COpenFileBase.h"
#include "storage/LoopFileListEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool built = [] {
        uint8_t control[fuzz_loop::kControlBytes] = {};
        return fuzz_loop::WriteLoop(control, sizeof control);
    }();
    if (!built)
        return 0;
    fuzz_loop::WriteBytes(fuzz_loop::Folder() + "/fsdata.sdb", data, size);
    SPtr<CMetaFileSystem2> fs(new CMetaFileSystem2());
    if (!fuzz_loop::StartLoop(*fs))
        return 0;
    fs->LoadBreaks();
    fs->BuildVideoFragments();
    std::vector<std::string> names;
    {
        RecordingListRequest request;
        for (int pages = 0; pages < 16 && request.phase != RecordingListRequest::kFinished; ++pages)
        {
            std::vector<std::unique_ptr<LoopFileListEntry>> entries;
            request.count = 7;
            if (fs->EnumRecordings(entries, request) != 0)
                break;
            for (const auto& entry : entries)
                if (names.size() < 8)
                    names.push_back(entry->name);
        }
    }
    for (const std::string& name : names)
    {
        std::unique_ptr<LoopFileListEntry> entry;
        fs->GetRecordingInfo(name, entry, true, false);
        SPtr<COpenFileBase> file;
        if (fs->OpenFile(name, file, 0, 1, 1, 0) < 0)
        {
            if (file)
                file->CloseFile();
            continue;
        }
        int64_t start = 0, end = 0;
        file->GetStartTime(start, 0);
        file->GetEndTime(end, 0);
        uint32_t ordinal = 0;
        int32_t percent = 0;
        file->SetRdPositionTime(start + (end - start) / 2, ordinal, percent);
        file->CloseFile();
    }
    std::vector<std::string> report;
    fs->CheckFileSystem(report, true, false, true, nullptr);
    fs->Stop();
    return 0;
}
