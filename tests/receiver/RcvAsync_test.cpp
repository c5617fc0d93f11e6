// Asynchronous loading, information and password tests through the C entry
// points: each answer names its own request, a later request supersedes an
// earlier one, closing never waits for an open, and the other displays go on
// while one opens. Opens are held on a condition the test releases.
#include "receiver/CRcvReceiver.h"
#include "receiver/RcvDisplayJobs.h"
#include "receiver/RcvResult.h"
#include "receiver/include/PemoReceiver.h"
#include "tests/receiver/support/CoreFakeDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// WaitFor returns as soon as its condition holds, so a passing test does not spend this time.
constexpr int kWaitMs = 60000; // a guard against hangs, not a deadline
constexpr int64_t kBegin = 132223104000000000LL;

// A copy of one PemoAsyncAnswer, made in Notify; the file name becomes a string of its own, so no
// pointer from the callback is kept. The defaults are also what AnswerTo returns when nothing
// matches, and their result of -1 fails a check for 0.
struct Answer
{
    int32_t display = 0;
    uint32_t kind = 0;
    uint32_t request = 0;
    int32_t result = -1;
    std::string file;
};

// What the notify callbacks of every display brought, and the opens held.
struct Recorder
{
    std::mutex mutex;
    // Signalled for new answers and statuses, for opens that enter or return, and by Release, so
    // one condition serves whatever a test waits for.
    std::condition_variable changed;
    std::vector<Answer> answers;                    // guarded by mutex
    std::map<int32_t, std::vector<ReceiverStatus>> statuses; // guarded by mutex; text cleared
    std::map<int32_t, std::vector<std::string>> texts;       // guarded by mutex
    // Opens of names starting "slow" wait until released.
    bool released = false; // guarded by mutex
    // Counts the "slow" opens alone; other names pass without touching it.
    int entered = 0;       // guarded by mutex
    // Counts the opens that produced a decoder, slow or not. A "missing" name leaves it unchanged.
    int returned = 0;      // guarded by mutex

    // The condition is evaluated with the mutex held. It may read the guarded fields directly but
    // must not call AnswersOf or AnswerTo, which lock the same mutex and would deadlock. Returns
    // false when the time runs out.
    template <class Ready> bool WaitFor(Ready ready)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), ready);
    }
    // The flag is not set back, so a "slow" open that starts later goes straight through. A second
    // call does no harm: tests release in their body and TearDown releases again.
    void Release()
    {
        {
            std::scoped_lock lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    // Returns copies, so the caller can look at them without the lock while more answers arrive.
    std::vector<Answer> AnswersOf(int32_t display)
    {
        std::scoped_lock lock(mutex);
        std::vector<Answer> out;
        for (const Answer& a : answers)
            if (a.display == display)
                out.push_back(a);
        return out;
    }
};

// One callback receives two kinds of record, asynchronous answers and playback statuses, and files
// them in the Recorder that AddDisplay registered as user pointer. It is called from the receiver
// while the test's thread reads the same lists, hence the lock.
int Notify(uint32_t id, const ReceiverStatus* status)
{
    auto* recorder = static_cast<Recorder*>(status->user);
    {
        std::scoped_lock lock(recorder->mutex);
        // The size field tells the two records apart. The cast relies on an answer beginning with
        // the same fields as a status; the user pointer above was already read that way.
        if (status->size == sizeof(PemoAsyncAnswer))
        {
            const auto* a = reinterpret_cast<const PemoAsyncAnswer*>(status);
            recorder->answers.push_back(
                {a->display_id, a->kind, a->request, a->result, a->file != nullptr ? a->file : ""});
        }
        else
        {
            ReceiverStatus copy = *status;
            // The text is copied before the pointer is cleared in the stored status. A null text
            // is stored as an empty string, so texts and statuses grow together and equal indexes
            // belong to the same record.
            recorder->texts[static_cast<int32_t>(id)].push_back(status->text != nullptr ? status->text : "");
            copy.text = nullptr;
            recorder->statuses[static_cast<int32_t>(id)].push_back(copy);
        }
    }
    // Signalled after the lock is gone, so a woken waiter can take the mutex at once.
    recorder->changed.notify_all();
    return 1;
}

void Log(uint32_t, uint32_t, const char*, const char*) {}

// Threads of this process named `name`, as the system lists them.
int ThreadsNamed(const std::string& name)
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    // -1 cannot be mistaken for a count, so a failed listing fails both the check for one thread
    // and the check for none.
    if (tasks == nullptr)
        return -1;
    while (const dirent* task = readdir(tasks))
    {
        if (task->d_name[0] == '.')
            continue;
        // A thread can end between the listing and this read; the read then fails and the thread
        // is not counted. Linux keeps at most 15 characters of a thread name, and "pemo-job-1000"
        // has 13, so it compares in full.
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    closedir(tasks);
    return count;
}

// Bytes of a file in the working folder, -1 when there is none.
long long SizeOf(const char* file)
{
    // Comparing two results covers both cases of interest: -1 before and after means the file was
    // not created, and equal sizes mean it did not grow.
    struct stat st{};
    return stat(file, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Creates a receiver whose decoder factory is replaced by one the test controls. Tests add
// displays, queue loads, wait for a "slow" open to be entered, act while it is held, and then
// release it. What comes back is read from the shared Recorder.
class ReceiverAsync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const uint32_t record[2] = {0, 1};
        m_handle = PemoRcvCreateReceiver(record, PEMO_RCV_INTERFACE_VERSION, Log);
        ASSERT_NE(m_handle, 0u);
        auto receiver = RcvReceiverFromHandle(m_handle);
        ASSERT_TRUE(receiver);
        // The test's hook: fake recordings named as asked; "slow..." opens
        // wait for the test's release.
        std::shared_ptr<Recorder> recorder = m_recorder;
        // The factory holds the recorder by shared pointer and does not refer to the fixture, so
        // an open that is still running after its receiver was deleted keeps a valid mutex and
        // condition.
        receiver->SetDecoderFactory(
            [recorder](CRcvReceiver&, const std::string& name, int64_t, int64_t,
                       std::unique_ptr<RcvDecoderIfc>* decoder) -> int32_t
            {
                if (name.rfind("slow", 0) == 0)
                {
                    std::unique_lock lock(recorder->mutex);
                    // Counted and signalled before the wait: the test releases the open only after
                    // seeing it enter, so the other order would leave both sides waiting. The wait
                    // gives up the mutex, which lets Notify and the test go on meanwhile.
                    ++recorder->entered;
                    recorder->changed.notify_all();
                    recorder->changed.wait(lock, [&] { return recorder->released; });
                }
                // Fails without making a decoder.
                if (name.rfind("missing", 0) == 0)
                    return RcvUnknownRecording;
                CoreFakeDecoderSpec spec;
                spec.m_begin = kBegin;
                spec.m_count = 500;
                spec.m_name = name;
                *decoder = std::make_unique<CCoreFakeDecoder>(spec, std::make_shared<CoreFakeDecoderLog>());
                {
                    // Raised after the decoder is in place, so a test that sees the count knows
                    // the open has done its work.
                    std::scoped_lock lock(recorder->mutex);
                    ++recorder->returned;
                }
                recorder->changed.notify_all();
                return RcvOk;
            });
    }

    void TearDown() override
    {
        // Comes before the delete, so an open still held, for example because an ASSERT left the
        // test early, is let go.
        m_recorder->Release();
        // The handle is 0 when a test has deleted the receiver itself or when SetUp failed to
        // create one.
        if (m_handle != 0)
        {
            EXPECT_EQ(PemoRcvDeleteReceiver(m_handle), 0);
        }
    }

    // The receiver gets the recorder as a raw pointer here, so the recorder has to outlive the
    // callbacks. A failed ASSERT leaves this helper but not the calling test.
    void AddDisplay(int32_t id)
    {
        ASSERT_EQ(PemoRcvAddDisplayEx(m_handle, id, nullptr, PEMO_TARGET_HEADLESS), 0);
        ASSERT_EQ(PemoRcvSetPlaybackNotify(m_handle, id, Notify, m_recorder.get()), 0);
    }

    // Queues the load and returns its request id without waiting for the answer. An id of 0 counts
    // as "none given", which the refusal test relies on. EXPECT is used because ASSERT cannot
    // leave a function that returns a value.
    uint32_t Load(int32_t id, const std::string& name)
    {
        uint32_t request = 0;
        EXPECT_EQ(PemoRcvXAsyncLoadRecording(m_handle, id, name.c_str(), nullptr, nullptr, &request), 0);
        EXPECT_NE(request, 0u);
        return request;
    }

    // The display shows `name`: a status record names it.
    bool Shows(int32_t id, const std::string& name)
    {
        // Looks through the texts recorded since the start of the test, so a name that was shown
        // earlier and replaced since also counts.
        return m_recorder->WaitFor(
            [&]
            {
                for (const std::string& text : m_recorder->texts[id])
                    if (text == name)
                        return true;
                return false;
            });
    }

    bool AnswerCame(uint32_t request)
    {
        // Matches by request id alone; which display and which kind the answer carries is left to
        // the caller to check.
        return m_recorder->WaitFor(
            [&]
            {
                for (const Answer& a : m_recorder->answers)
                    if (a.request == request)
                        return true;
                return false;
            });
    }

    // Does not wait, so call AnswerCame first. Without a match it returns a default Answer, and
    // with several it returns the earliest.
    Answer AnswerTo(uint32_t request)
    {
        std::scoped_lock lock(m_recorder->mutex);
        for (const Answer& a : m_recorder->answers)
            if (a.request == request)
                return a;
        return {};
    }

    std::shared_ptr<Recorder> m_recorder = std::make_shared<Recorder>();
    PemoRcvHandle m_handle = 0;
};

// None of these names is held, so the six opens may finish in any order. The answers are therefore
// matched through the ids that Load returned and not by arrival.
TEST_F(ReceiverAsync, SixLoadsQueuedAtOnceAnswerWithTheirOwnIds)
{
    std::map<int32_t, uint32_t> requests;
    for (int32_t id = 1000; id <= 1005; ++id)
        AddDisplay(id);
    for (int32_t id = 1000; id <= 1005; ++id)
        requests[id] = Load(id, "clip-" + std::to_string(id) + ".rec");
    for (const auto& [id, request] : requests)
    {
        SCOPED_TRACE(id);
        ASSERT_TRUE(AnswerCame(request));
        const auto answers = m_recorder->AnswersOf(id);
        // Exactly one answer per display: a second one, or one delivered under another display's
        // number, shows up as a wrong count. The check also guards the indexing below.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].request, request);
        EXPECT_EQ(answers[0].kind, static_cast<uint32_t>(PEMO_ASYNC_LOAD));
        EXPECT_EQ(answers[0].result, 0);
        EXPECT_EQ(answers[0].file, "clip-" + std::to_string(id) + ".rec");
        EXPECT_TRUE(Shows(id, "clip-" + std::to_string(id) + ".rec"));
    }
}

// One sequence of loads on a single display. The first name has to begin with "slow", or the test
// waits in vain for the open to be entered; results runs parallel to loads. An empty shown means
// that no recording may appear.
struct SupersedeRow
{
    const char* name;
    std::vector<std::string> loads; // in order; the first is held in its open
    std::vector<int32_t> results;   // each load's answer
    const char* shown;
};

class ReceiverAsyncSupersede : public ReceiverAsync, public ::testing::WithParamInterface<SupersedeRow>
{
};

// Holds the first load inside its open, queues the rest behind it and then releases. In the row
// with three loads "c.rec" replaces "b.rec" while that still waits, so the answers are cancelled,
// cancelled and 0.
TEST_P(ReceiverAsyncSupersede, TheLatestLoadWins)
{
    const SupersedeRow& row = GetParam();
    AddDisplay(1000);
    std::vector<uint32_t> requests;
    requests.push_back(Load(1000, row.loads[0]));
    // Makes sure the first load is running and not merely queued before the next one arrives.
    ASSERT_TRUE(m_recorder->WaitFor([&] { return m_recorder->entered == 1; }));
    for (size_t i = 1; i < row.loads.size(); ++i)
        requests.push_back(Load(1000, row.loads[i]));
    m_recorder->Release();
    for (size_t i = 0; i < requests.size(); ++i)
    {
        SCOPED_TRACE(row.loads[i]);
        ASSERT_TRUE(AnswerCame(requests[i]));
        EXPECT_EQ(AnswerTo(requests[i]).result, row.results[i]);
    }
    // With an empty name there is no status to wait for.
    if (*row.shown != 0)
    {
        ASSERT_TRUE(Shows(1000, row.shown));
    }
    // Checks the whole history and not just the last text, so even a brief appearance of a
    // superseded recording fails. In the row with an empty name, statuses without text pass
    // because Notify stores them as empty strings.
    std::scoped_lock lock(m_recorder->mutex);
    for (const std::string& text : m_recorder->texts[1000])
        EXPECT_EQ(text, row.shown) << "a superseded load reached the display";
}

const SupersedeRow kSupersedeRows[] = {
    {"second supersedes a running open", {"slow-a.rec", "b.rec"}, {PEMO_ASYNC_CANCELLED, 0}, "b.rec"},
    {"third supersedes a waiting one",
     {"slow-a.rec", "b.rec", "c.rec"},
     {PEMO_ASYNC_CANCELLED, PEMO_ASYNC_CANCELLED, 0},
     "c.rec"},
    {"a failing latest load still supersedes",
     {"slow-a.rec", "missing.rec"},
     {PEMO_ASYNC_CANCELLED, RcvUnknownRecording},
     ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, ReceiverAsyncSupersede, ::testing::ValuesIn(kSupersedeRows),
                         [](const auto& info)
                         {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "second supersedes a running open" becomes
                             // "second_supersedes_a_running_open". The cast is needed because
                             // isalnum is undefined for negative char values.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST_F(ReceiverAsync, ASynchronousDisconnectCancelsTheLoadUnderWay)
{
    AddDisplay(1000);
    const uint32_t request = Load(1000, "slow-a.rec");
    ASSERT_TRUE(m_recorder->WaitFor([&] { return m_recorder->entered == 1; }));
    // Called while the open is held, on the thread that releases it later, so it has to return
    // without waiting for the open. The load is still answered afterwards, as cancelled.
    ASSERT_EQ(PemoRcvDisconnectDisplay(m_handle, 1000), 0);
    m_recorder->Release();
    ASSERT_TRUE(AnswerCame(request));
    EXPECT_EQ(AnswerTo(request).result, PEMO_ASYNC_CANCELLED);
    // Nothing was connected: commands find no recording.
    EXPECT_EQ(PemoRcvImageMotion(m_handle, 1000, PEMO_MOTION_PAUSE, 0), RcvNoImageMedia);
}

TEST_F(ReceiverAsync, AnAsynchronousDisconnectEndsTheConnectionAndAnswers)
{
    AddDisplay(1000);
    // Waits for the load's answer first, so that there is a connection for the disconnect to end.
    ASSERT_TRUE(AnswerCame(Load(1000, "b.rec")));
    uint32_t request = 0;
    ASSERT_EQ(PemoRcvXAsyncDisconnectDisplay(m_handle, 1000, &request), 0);
    ASSERT_TRUE(AnswerCame(request));
    EXPECT_EQ(AnswerTo(request).kind, static_cast<uint32_t>(PEMO_ASYNC_DISCONNECT));
    EXPECT_EQ(AnswerTo(request).result, 0);
    EXPECT_EQ(PemoRcvImageMotion(m_handle, 1000, PEMO_MOTION_PAUSE, 0), RcvNoImageMedia);
}

struct CloseRow
{
    const char* name;
    bool deleteReceiver; // else DelDisplay
};

class ReceiverAsyncClose : public ReceiverAsync, public ::testing::WithParamInterface<CloseRow>
{
};

// Runs once for each way to close: deleting the one display or the whole receiver.
TEST_P(ReceiverAsyncClose, ReturnsWithoutWaitingForTheOpen)
{
    AddDisplay(1000);
    Load(1000, "slow-a.rec");
    ASSERT_TRUE(m_recorder->WaitFor([&] { return m_recorder->entered == 1; }));
    // The open is held until after the close returned: a close that waited
    // for it would never return.
    if (GetParam().deleteReceiver)
    {
        EXPECT_EQ(PemoRcvDeleteReceiver(m_handle), 0);
        // Keeps TearDown from deleting the same receiver a second time.
        m_handle = 0;
    }
    else
        EXPECT_EQ(PemoRcvDelDisplay(m_handle, 1000), 0);
    m_recorder->Release();
    ASSERT_TRUE(m_recorder->WaitFor([&] { return m_recorder->returned == 1; }));
    EXPECT_TRUE(m_recorder->AnswersOf(1000).empty()) << "an answer followed the close";
}

TEST_P(ReceiverAsyncClose, JoinsTheJobThreadOnceTheOpenEndedAndRecordsNoOverrun)
{
    // The file may be left from an earlier run, so the test compares sizes and does not ask for
    // its absence.
    const long long victimsBefore = SizeOf("victims.txt");
    AddDisplay(1000);
    Load(1000, "slow-a.rec");
    ASSERT_TRUE(m_recorder->WaitFor([&] { return m_recorder->entered == 1; }));
    // Proves that the thread is found under this name; without it, the count of 0 at the end could
    // come from a misspelt name.
    ASSERT_EQ(ThreadsNamed("pemo-job-1000"), 1);
    if (GetParam().deleteReceiver)
    {
        EXPECT_EQ(PemoRcvDeleteReceiver(m_handle), 0);
        m_handle = 0;
    }
    else
        EXPECT_EQ(PemoRcvDelDisplay(m_handle, 1000), 0);
    // Has to come before the join, since the job thread cannot end while its open is held.
    m_recorder->Release();
    EXPECT_EQ(CRcvDisplayJobs::JoinRetired(true), 0u);
    EXPECT_EQ(ThreadsNamed("pemo-job-1000"), 0) << "a job thread outlived its display";
    EXPECT_EQ(SizeOf("victims.txt"), victimsBefore) << "an overrun was written to the working folder";
}

INSTANTIATE_TEST_SUITE_P(Rows, ReceiverAsyncClose,
                         ::testing::Values(CloseRow{"DelDisplay", false}, CloseRow{"DeleteReceiver", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Display 1001 is loaded first and raises returned to 1. Display 1000 is then held in its open for
// the rest of the test, and TearDown releases it.
TEST_F(ReceiverAsync, APauseOnAnotherDisplayIsAnsweredWhileOneOpens)
{
    AddDisplay(1000);
    AddDisplay(1001);
    ASSERT_TRUE(AnswerCame(Load(1001, "b.rec")));
    ASSERT_TRUE(Shows(1001, "b.rec"));
    Load(1000, "slow-a.rec");
    ASSERT_TRUE(m_recorder->WaitFor([&] { return m_recorder->entered == 1; }));
    ASSERT_EQ(PemoRcvJogMotion(m_handle, 1001, 0, 0), 0);
    ASSERT_TRUE(m_recorder->WaitFor(
        [&]
        {
            for (const ReceiverStatus& s : m_recorder->statuses[1001])
                if (s.state == PEMO_STATE_PAUSED)
                    return true;
            return false;
        }));
    std::scoped_lock lock(m_recorder->mutex);
    // Still 1, from display 1001 alone: the pause was reported while the other open had not come
    // back. A 2 would mean that it had.
    EXPECT_EQ(m_recorder->returned, 1) << "display 1000's open had to finish first";
}

struct InfoRow
{
    const char* name;
    uint32_t kind;
    int32_t result;
};

class ReceiverAsyncInfo : public ReceiverAsync, public ::testing::WithParamInterface<InfoRow>
{
};

// The file does not exist, so both requests end as an unknown recording. What the rows compare is
// that the answer carries the right kind, request id and file name.
TEST_P(ReceiverAsyncInfo, AnswersOnTheDisplaysCallback)
{
    AddDisplay(1000);
    const char* file = "/nonexistent/folder/none.rec";
    uint32_t request = 0;
    if (GetParam().kind == PEMO_ASYNC_INFO)
        ASSERT_EQ(PemoRcvXAsyncRecordingInfo(m_handle, 1000, file, nullptr, nullptr, &request), 0);
    else
        ASSERT_EQ(PemoRcvXAsyncTestPassword(m_handle, 1000, file, "secret", &request), 0);
    ASSERT_TRUE(AnswerCame(request));
    Answer a = AnswerTo(request);
    EXPECT_EQ(a.kind, GetParam().kind);
    EXPECT_EQ(a.result, GetParam().result);
    EXPECT_EQ(a.file, file);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReceiverAsyncInfo,
                         ::testing::Values(InfoRow{"information", PEMO_ASYNC_INFO, RcvUnknownRecording},
                                           InfoRow{"password", PEMO_ASYNC_PASSWORD, RcvUnknownRecording}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three refusals in turn: a display not yet added, an empty file name and a handle that was not
// given out. The first call must stay ahead of AddDisplay. A refused call leaves the request id
// untouched, so one check at the end covers the three.
TEST_F(ReceiverAsync, RefusesWhatTheSynchronousCallsRefuse)
{
    uint32_t request = 0;
    EXPECT_EQ(PemoRcvXAsyncLoadRecording(m_handle, 1000, "a.rec", nullptr, nullptr, &request), RcvUnknownDisplay);
    AddDisplay(1000);
    EXPECT_EQ(PemoRcvXAsyncLoadRecording(m_handle, 1000, "", nullptr, nullptr, &request), RcvIncorrectParameter);
    EXPECT_EQ(PemoRcvXAsyncLoadRecording(m_handle + 1000, 1000, "a.rec", nullptr, nullptr, &request),
              RcvIncorrectParameter);
    EXPECT_EQ(request, 0u);
}
} // namespace
