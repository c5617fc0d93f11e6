// Listing a loop of 10,000 recordings into the loop-file browser view
// (offscreen): the time until the first page is in the model
// and painted, and the longest single event the GUI thread handles while
// the listing runs (targets: first page under 200 ms, no step over 16 ms).
// Beside it, the paired ratio of the whole listing through the browser
// (worker, pages posted to the GUI thread, the view) to the same listing
// done directly by the loop on the calling thread, both opening the loop
// through a fresh registry each round; the paired ratio of the longest
// GUI-thread step of the browser's table to that of a tree view over the
// same model (rows laid out again after every page); and the paired ratio
// of the read-only catalogue's copy into memory, page by page, to SQLite's
// own online backup of the same file into memory.
#include "app/CDlgLoopFiles.h"
#include "app/CLoopBrowserModel.h"
#include "base/CLCLogger.h"
#include "bench/PairedRounds.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "db/DBSchema.h"
#include "storage/CMFCRecordings.h"
#include "storage/CMetaFileSystem2.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QTreeView>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
constexpr uint32_t kRecordings = 10000;

using Clock = std::chrono::steady_clock;

// Times every event the GUI thread handles while measuring.
class CTimedApp : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!measuring)
            return QApplication::notify(receiver, event);
        const auto start = Clock::now();
        const int type = event->type();
        const bool result = QApplication::notify(receiver, event);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (type == 65535)
            pageTimes.push_back(took);
        if (took > longest)
        {
            longest = took;
            longestType = type;
        }
        return result;
    }
    bool measuring = false;
    double longest = 0;
    int longestType = 0;
    std::vector<double> pageTimes;
};

class CQuietLogger : public CLCLogger
{
public:
    void Write(int, const std::string&) override {}

protected:
    void Output(int, const std::string&) override {}
};

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void PrintSpread(const char* label, std::vector<double> values, const char* target)
{
    std::sort(values.begin(), values.end());
    std::printf("%s: median %.2f ms, spread %.2f-%.2f ms over %zu rounds (target %s)\n", label,
                1000 * qb_bench::Median(values), 1000 * values.front(), 1000 * values.back(), values.size(),
                target);
}
} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    SetAppLog(SPtr<CLCLogger>(new CQuietLogger));
    CTimedApp app(argc, argv);

    TempDir dir;
    LoopFixtureSpec spec;
    spec.sectorSize = 4096;
    spec.sectorCount = kRecordings + 64;
    spec.sparse = true;
    spec.withMotionStore = false;
    spec.video.assign(1024, 0x5A);
    for (uint32_t i = 0; i < kRecordings; ++i)
    {
        FixtureRecording r;
        r.name = "cam" + std::to_string(i % 16) + "_" + std::to_string(i);
        r.description = "Recording " + std::to_string(i);
        r.indexType = "MPEG4";
        r.sectorCount = 1;
        spec.recordings.push_back(r);
    }
    const std::string loop = dir.Path() + "/loop";
    const std::string error = LoopFixture::Build(loop, spec);
    if (!error.empty())
    {
        std::fprintf(stderr, "fixture: %s\n", error.c_str());
        return 1;
    }

    // For a look by hand at the browser over the same loop.
    if (const char* keep = getenv("QB_BENCH_KEEP_LOOP"))
        std::system(("cp -r '" + loop + "' '" + keep + "'").c_str());
    std::vector<double> firstShown, longestStep, opening;
    int ourRows = 0;
    size_t baselineEntries = 0;
    bool warm = false; // the loop already open in the browser's registry
    auto ours = [&]
    {
        CDlgLoopFiles view(dir.Path());
        CLoopBrowserModel& model = view.Model();
        SPtr<CMetaFileSystem2> held = warm ? model.Registry().OpenLoop(loop) : SPtr<CMetaFileSystem2>();
        view.resize(900, 600);
        view.show();
        while (model.Listing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        app.longest = 0;
        app.measuring = true;
        const auto start = Clock::now();
        const auto stepStart = Clock::now();
        model.SetPath(loop);
        app.longest = std::max(app.longest, Seconds(stepStart));
        while (model.rowCount() == 0 && model.Listing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents(); // the paint of the first page
        firstShown.push_back(Seconds(start));
        while (model.Listing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        app.measuring = false;
        longestStep.push_back(app.longest);
        if (getenv("QB_BENCH_VERBOSE"))
        {
            std::printf("longest step: event type %d; result events:", app.longestType);
            for (size_t i = 0; i < app.pageTimes.size(); ++i)
                if (app.pageTimes[i] > 0.004)
                    std::printf(" #%zu %.1f ms", i, app.pageTimes[i] * 1000);
            std::printf(" of %zu\n", app.pageTimes.size());
        }
        app.pageTimes.clear();
        ourRows = model.rowCount();
    };
    auto baseline = [&]
    {
        CMFCRecordings registry;
        const auto start = Clock::now();
        SPtr<CMetaFileSystem2> fs = registry.OpenLoop(loop);
        opening.push_back(Seconds(start));
        RecordingListRequest request;
        std::vector<std::unique_ptr<LoopFileListEntry>> entries;
        while (fs && request.phase != RecordingListRequest::kFinished)
        {
            request.count = CLoopBrowserModel::kPage;
            if (fs->EnumRecordings(entries, request) != 0 || request.count == 0)
                break;
        }
        baselineEntries = entries.size();
        if (fs)
            registry.ReleaseLoop(fs.Get());
    };
    SPairedOptions options;
    options.kind = SPairedOptions::kTime;
    const SPairedResult result = RunPairedRounds(ours, baseline, options);
    firstShown.erase(firstShown.begin()); // the dropped first round
    longestStep.erase(longestStep.begin());
    opening.erase(opening.begin());
    std::printf("rows listed %d, baseline entries %zu\n", ourRows, baselineEntries);
    PrintSpread("first page shown", firstShown, "< 200 ms");
    PrintSpread("longest GUI-thread step", longestStep, "<= 16 ms");
    PrintSpread("of which not ours: opening the loop (registry, checks, fragments)", opening, "none");
    // Entering the loop again while the registry still holds it open.
    std::vector<double> warmShown, warmStep;
    warm = true;
    for (int round = 0; round < 6; ++round)
    {
        firstShown.clear();
        longestStep.clear();
        ours();
        if (round > 0)
        {
            warmShown.push_back(firstShown.back());
            warmStep.push_back(longestStep.back());
        }
    }
    PrintSpread("first page shown, loop already open", warmShown, "< 200 ms");
    PrintSpread("longest GUI-thread step, loop already open", warmStep, "<= 16 ms");
    PrintPairedRatio("whole listing through the browser vs the loop's own listing", result, "", options.kind);

    // The longest GUI-thread step while a loop already open is listed: the
    // browser's table against a tree view over the same kind of model.
    auto longestListing = [&](bool table)
    {
        std::unique_ptr<QWidget> widget;
        CLoopBrowserModel* model = nullptr;
        if (table)
        {
            auto view = std::make_unique<CDlgLoopFiles>(dir.Path());
            model = &view->Model();
            widget = std::move(view);
        }
        else
        {
            auto tree = std::make_unique<QTreeView>();
            model = new CLoopBrowserModel(tree.get());
            tree->setModel(model);
            tree->setRootIsDecorated(false);
            tree->setUniformRowHeights(true);
            model->SetPath(dir.Path());
            widget = std::move(tree);
        }
        SPtr<CMetaFileSystem2> held = model->Registry().OpenLoop(loop);
        widget->resize(900, 600);
        widget->show();
        while (model->Listing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        app.longest = 0;
        app.measuring = true;
        model->SetPath(loop);
        while (model->Listing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        app.measuring = false;
        app.pageTimes.clear();
        model->Registry().ReleaseLoop(held.Get());
        return app.longest;
    };
    std::vector<double> stepRatios, tableSteps, treeSteps;
    for (int round = 0; round < 8; ++round)
    {
        const double table = longestListing(true);
        const double tree = longestListing(false);
        if (round == 0)
            continue;
        tableSteps.push_back(table);
        treeSteps.push_back(tree);
        stepRatios.push_back(table / tree);
    }
    std::sort(stepRatios.begin(), stepRatios.end());
    std::printf("ratio longest GUI-thread step, table vs tree view (lower is better): median %.3f, spread "
                "%.3f-%.3f over %zu rounds (table %.2f ms, tree %.2f ms)\n",
                qb_bench::Median(stepRatios), stepRatios.front(), stepRatios.back(), stepRatios.size(),
                1000 * qb_bench::Median(tableSteps), 1000 * qb_bench::Median(treeSteps));

    // The read-only catalogue copied into memory as a loop's opening does,
    // beside SQLite's online backup of the same file straight into memory:
    // the same pages copied, without our links around them.
    const std::string catalogue = loop + "/fsdata.sdb";
    int copiedRows[2] = {0, 0};
    auto countRows = [](sqlite3* db)
    {
        sqlite3_stmt* statement = nullptr;
        int rows = -1;
        if (sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM T_FILES) + (SELECT count(*) FROM T_CHAIN);",
                               -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        return rows;
    };
    auto ourCopy = [&]
    {
        CDBLocalLink source, memory;
        if (!source.Open(catalogue, true, 3000, kDBEngineV2) ||
            !memory.Open(":memory:", false, 3000, kDBEngineV2) || !CopyDatabase(&source, &memory))
            return;
        CDBRecord rows(&memory);
        if (rows.Query("SELECT (SELECT count(*) FROM T_FILES) + (SELECT count(*) FROM T_CHAIN);") == kDBOk &&
            !rows.IsEmpty())
            copiedRows[0] = rows.GetFieldAt(0).AsInt();
    };
    auto sqliteBackup = [&]
    {
        sqlite3* source = nullptr;
        sqlite3* memory = nullptr;
        if (sqlite3_open_v2(catalogue.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_open(":memory:", &memory) == SQLITE_OK)
        {
            if (sqlite3_backup* backup = sqlite3_backup_init(memory, "main", source, "main"))
            {
                sqlite3_backup_step(backup, -1);
                sqlite3_backup_finish(backup);
            }
            copiedRows[1] = countRows(memory);
        }
        sqlite3_close(memory);
        sqlite3_close(source);
    };
    const SPairedResult copy = RunPairedRounds(ourCopy, sqliteBackup, options);
    std::printf("catalogue rows copied (T_FILES and T_CHAIN): %d by us, %d by the backup\n", copiedRows[0],
                copiedRows[1]);
    PrintPairedRatio("catalogue into memory, our page copy vs sqlite3_backup", copy, "", options.kind);
    return 0;
}
