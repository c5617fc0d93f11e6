// Live sources against a settings database made for the test and the
// recording stand-in engine: the connection record, field by field as the
// receiver reads it; connecting a source; camera sequences stepping on the
// player's one-second timer, ticked by hand.
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "db/DBDefs.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "playback/LiveSources.h"
#include "tests/playback/EventRecorder.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace
{
// The receiver's reading of the record: little-endian words at byte
// offsets, zero-terminated texts.
uint32_t Word(const ConnectDescriptor& d, size_t at)
{
    // Built byte by byte, so the host's byte order and alignment do not matter: 0x8C, 0x13, 0, 0
    // read as 0x138C, which is 5004. Each byte is widened before its shift, as a signed int could
    // overflow at 24 bits.
    return uint32_t(d.bytes[at]) | uint32_t(d.bytes[at + 1]) << 8 | uint32_t(d.bytes[at + 2]) << 16 |
           uint32_t(d.bytes[at + 3]) << 24;
}
std::string Text(const ConnectDescriptor& d, size_t at, size_t room)
{
    // Looks for the terminator within the field only; a text that fills the field ends at its edge
    // instead of running into the next one.
    const char* p = reinterpret_cast<const char*>(d.bytes + at);
    return std::string(p, strnlen(p, room));
}

// Values as a settings row holds them, and the words expected in the record for them. The flags
// word is 256 when login and password are sent and 0 when they are not.
struct DescriptorCase
{
    const char* name;
    int64_t type, session, encoding;
    std::string login, password;
    uint32_t wantType, wantSession, wantEncoding, wantFlags;
};

// The rows sit at the edges of what passes: type 6 goes and 7 becomes 0, session 4 goes and 5
// becomes 0, encodings 10 and 12 go while 9 and 13 become 0. A login of 63 bytes still goes; at 64
// bytes either text is too long, and then neither is sent.
const DescriptorCase kDescriptorCases[] = {
    {"all_in_range_with_credentials", 6, 4, 12, "admin", "pw", 6, 4, 12, 256},
    {"type_7_sent_as_0", 7, 0, 4, "", "", 0, 0, 4, 0},
    {"encoding_9_sent_as_0", 1, 1, 9, "", "", 1, 1, 0, 0},
    {"encoding_10_passes", 1, 1, 10, "", "", 1, 1, 10, 0},
    {"encoding_13_sent_as_0", 1, 1, 13, "", "", 1, 1, 0, 0},
    {"session_5_sent_as_0", 2, 5, 6, "", "", 2, 0, 6, 0},
    {"negative_values_sent_as_0", -1, -1, -1, "", "", 0, 0, 0, 0},
    {"login_of_64_bytes_sends_no_credentials", 2, 0, 4, std::string(64, 'l'), "pw", 2, 0, 4, 0},
    {"password_of_64_bytes_sends_no_credentials", 2, 0, 4, "admin", std::string(64, 'p'), 2, 0, 4, 0},
    {"login_of_63_bytes_goes", 2, 0, 4, std::string(63, 'l'), "pw", 2, 0, 4, 256},
    {"password_without_login_sends_none", 2, 0, 4, "", "pw", 2, 0, 4, 0},
};

class Descriptor : public ::testing::TestWithParam<DescriptorCase>
{
};
} // namespace

TEST_P(Descriptor, FieldsAsTheReceiverReadsThem)
{
    const DescriptorCase& c = GetParam();
    LiveSourceRow row;
    row.address = "239.10.20.30";
    row.port = 5004;
    row.bitRate = 2000000;
    row.streamType = c.type;
    row.session = c.session;
    row.encoding = c.encoding;
    row.login = c.login;
    row.password = c.password;
    const ConnectDescriptor d = BuildConnectDescriptor(row);
    EXPECT_EQ(Word(d, 0), 1u);
    EXPECT_EQ(Word(d, 4), 2u);
    EXPECT_EQ(Word(d, 8), 1u);
    EXPECT_EQ(Word(d, 12), c.wantFlags);
    EXPECT_EQ(Text(d, 16, 256), "239.10.20.30");
    EXPECT_EQ(Word(d, 272), 5004u);
    EXPECT_EQ(Word(d, 540), 2000000u);
    EXPECT_EQ(Word(d, 548), 8u);
    EXPECT_EQ(Word(d, 560), c.wantType);
    EXPECT_EQ(Word(d, 564), c.wantSession);
    EXPECT_EQ(Word(d, 568), 0u);
    EXPECT_EQ(Word(d, 572), c.wantEncoding);
    EXPECT_EQ(Text(d, 604, 64), c.wantFlags ? c.login : "");
    EXPECT_EQ(Text(d, 668, 64), c.wantFlags ? c.password : "");
    // Every byte not listed is 0.
    auto listed = [](size_t i) {
        // The address takes 12 bytes from offset 16, so the rest of its 256-byte field has to be 0
        // as well. From 604 on the bytes depend on the case's login and password, whose texts are
        // compared above.
        return i < 16 || (i >= 16 && i < 16 + 12) || (i >= 272 && i < 276) || (i >= 540 && i < 544) ||
               (i >= 548 && i < 552) || (i >= 560 && i < 576) || i >= 604;
    };
    for (size_t i = 0; i < sizeof d.bytes; ++i)
        if (!listed(i))
            ASSERT_EQ(d.bytes[i], 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, Descriptor, ::testing::ValuesIn(kDescriptorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LiveSources, LongAddressIsCutToItsField)
{
    LiveSourceRow row;
    row.address = std::string(300, 'a');
    const ConnectDescriptor d = BuildConnectDescriptor(row);
    // Of 300 characters 255 are kept, and the last byte of the 256-byte field ends the text. The
    // port follows directly at 16 + 256 = 272; still 0, it shows that the address did not spill
    // over.
    EXPECT_EQ(Text(d, 16, 256), std::string(255, 'a'));
    EXPECT_EQ(Word(d, 272), 0u);
}

// Dwell times 5 and 3: the second source stays 3 ticks before the first
// returns, the first 5; dwell times 0 and 1 switch at every tick.
TEST(CameraSequence, StepsOnTheTimer)
{
    // In perTick a 0 means that the tick switches nothing, which works because no step here uses
    // source 0. With dwell times 5 and 3 the switches fall on ticks 5, 8 and 13.
    struct Row
    {
        const char* name;
        std::vector<SequenceStep> steps;
        std::vector<uint32_t> perTick; // the source connected at each tick, 0 none
    } rows[] = {
        {"dwell 5 and 3", {{11, 5, 0}, {12, 3, 0}}, {0, 0, 0, 0, 12, 0, 0, 11, 0, 0, 0, 0, 12}},
        {"dwell 0 and 1", {{11, 0, 0}, {12, 1, 7}}, {12, 11, 12, 11}},
        {"one step comes back to itself", {{11, 2, 0}}, {0, 11, 0, 11}},
        {"no steps", {}, {0, 0}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CameraSequence sequence;
        for (const SequenceStep& step : row.steps)
            sequence.Append(step);
        // The first step is current before any tick, so a caller can connect it at once. An empty
        // sequence answers 0.
        EXPECT_EQ(sequence.CurrentSource(), row.steps.empty() ? 0u : row.steps[0].sourceId);
        for (size_t tick = 0; tick < row.perTick.size(); ++tick)
        {
            // Empty when the source stays. A sequence of one step still returns its source each
            // time the dwell time is over: with dwell 2, on ticks 2 and 4.
            const std::optional<uint32_t> next = sequence.Tick();
            EXPECT_EQ(next.value_or(0), row.perTick[tick]) << "tick " << tick + 1;
        }
    }
}

namespace
{
// Gives each test a database with sources 11 and 12 and a sequence 3 that shows both, and a
// display frame wired to an engine and a main window that only record what reaches them.
class LiveSourcesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(link.Open(dir.File("config.dat"), false, 3000, 2));
        CDBRecord r(&link);
        // Type, encoding and session are text columns, while the connection record carries them as
        // numbers, so reading a source includes a conversion. Source 12 has type 7, which is out
        // of range, and encoding 10, which is not.
        for (const char* statement : {
                 "CREATE TABLE T_SOURCE (SOURCE_ID INTEGER PRIMARY KEY, SOURCE_NAME TEXT, STREAM_TYPE TEXT, "
                 "STREAM_ENCODING TEXT, STREAM_ADDRESS TEXT, STREAM_PORT INTEGER, STREAM_SESSION TEXT, "
                 "STREAM_LOGIN TEXT, STREAM_PASSWD TEXT, STREAM_BITRATE INTEGER)",
                 "CREATE TABLE T_SEQ_STEP (STEP_ID INTEGER PRIMARY KEY, SEQUENCE_ID INTEGER, SOURCE_ID INTEGER, "
                 "DWELL_TIME_SEC INTEGER, PRESET_ID INTEGER)",
                 "INSERT INTO T_SOURCE VALUES (11, 'Gate', '2', '4', '239.1.1.11', 5011, '0', 'op', 'pw', 1000)",
                 "INSERT INTO T_SOURCE VALUES (12, 'Yard', '7', '10', '239.1.1.12', 5012, '1', '', '', 2000)",
                 "INSERT INTO T_SEQ_STEP VALUES (1, 3, 11, 5, 0)",
                 "INSERT INTO T_SEQ_STEP VALUES (2, 3, 12, 3, 9)",
             })
            ASSERT_EQ(r.Query("%s", statement), kDBOk) << statement;
        frame = std::make_unique<CDisplayFrame>(&engine, &main);
        frame->resize(800, 600);
        frame->CreatePlayers();
        frame->SetSettingsLink(&link);
        // Delivers what the setup has posted before the recorders are emptied; otherwise those
        // events would turn up in the middle of a test.
        QCoreApplication::sendPostedEvents();
        main.messages.clear();
        engine.ClearCalls();
    }
    void TearDown() override
    {
        // The frame goes while the engine, the recorder and the link it was given still exist.
        // Events posted by its end are then delivered before the recorder goes too.
        frame.reset();
        QCoreApplication::sendPostedEvents();
    }
    CPlayerWnd& Player(int id = 1001) { return *frame->FindPlayer(id); }
    // Holds the disconnects alone, so their number can be checked apart from the connects.
    std::vector<std::string> Queued() { return engine.CallsStartingWith("DisconnectDisplay"); }
    // The port tells the sources apart, 5011 for source 11 and 5012 for source 12; 0 means that
    // nothing was connected yet.
    uint32_t LastConnectedPort() { return engine.connects.empty() ? 0 : Word(engine.connects.back(), 272); }

    // Members are destroyed in reverse order, so the link is gone before the directory that holds
    // its database file.
    TempDir dir;
    CDBLocalLink link;
    FakeDisplayEngine engine;
    EventRecorder main;
    std::unique_ptr<CDisplayFrame> frame;
};
} // namespace

TEST_F(LiveSourcesTest, ConnectingASourceDisconnectsTellsTheMainWindowAndQueues)
{
    ASSERT_TRUE(frame->ConnectPlayerToSource(1001, 11));
    // The order matters here: the old connection is ended before the new one is asked for.
    EXPECT_EQ(engine.Calls(), (std::vector<std::string>{"DisconnectDisplay 1001", "ConnectDisplay 1001"}));
    EXPECT_EQ(main.messages, (std::vector<EventRecorder::SMessage>{{WM_APP_DISPLAY_RESET, 1001, 0}}));
    EXPECT_EQ(Player().ConnectionState(), ConnectionLive);
    EXPECT_EQ(Player().SourceId(), 11u);
    EXPECT_EQ(Player().SourceName(), "Gate");
    EXPECT_EQ(Player().Caption().toStdString(), "Gate 239.1.1.11");
    EXPECT_EQ(frame->GetPlayerSourceId(1001), 11u);
    ASSERT_EQ(engine.connects.size(), 1u);
    EXPECT_EQ(Word(engine.connects[0], 12), 256u);
    EXPECT_EQ(Text(engine.connects[0], 604, 64), "op");
    EXPECT_EQ(Word(engine.connects[0], 540), 1000u);
}

TEST_F(LiveSourcesTest, MissingSourceOrDisplayChangesNothing)
{
    // A source missing from the table still answers true; false is kept for a display that does
    // not exist, such as 999 or 1006. In both cases the engine and the main window hear nothing.
    EXPECT_TRUE(frame->ConnectPlayerToSource(1001, 99));
    EXPECT_FALSE(frame->ConnectPlayerToSource(999, 11));
    EXPECT_FALSE(frame->ConnectPlayerToSource(1006, 11));
    EXPECT_TRUE(engine.Calls().empty());
    EXPECT_TRUE(main.messages.empty());
    EXPECT_EQ(Player().ConnectionState(), ConnectionNone);
    EXPECT_EQ(frame->GetPlayerSourceId(1001), 0u);
    // Without a settings link there is nowhere to look the source up, and the answer is the same
    // as for a missing source.
    frame->SetSettingsLink(nullptr);
    EXPECT_TRUE(frame->ConnectPlayerToSource(1001, 11));
    EXPECT_TRUE(engine.Calls().empty());
}

TEST_F(LiveSourcesTest, SequenceConnectsTheFirstAtOnceThenStepsWithoutDisconnecting)
{
    ASSERT_TRUE(Player().StartSequence(3));
    EXPECT_EQ(Player().Sequence().Count(), 2u);
    EXPECT_EQ(Player().SourceId(), 11u);
    EXPECT_EQ(Queued().size(), 1u) << "the start disconnects once";
    ASSERT_EQ(engine.connects.size(), 1u);
    EXPECT_EQ(LastConnectedPort(), 5011u);
    // The first source stays 5 ticks, the second 3.
    const uint32_t expected[] = {11, 11, 11, 11, 12, 12, 12, 11, 11, 11, 11, 11, 12};
    for (size_t tick = 0; tick < std::size(expected); ++tick)
    {
        // Called directly in place of the one-second timer, so 13 seconds of the sequence pass at
        // once.
        Player().OnSequenceTimer();
        EXPECT_EQ(Player().SourceId(), expected[tick]) << "tick " << tick + 1;
    }
    // One connect at the start and one at each of ticks 5, 8 and 13.
    EXPECT_EQ(engine.connects.size(), 4u);
    EXPECT_EQ(Queued().size(), 1u) << "sequence steps do not disconnect through the frame";
    // The second source's type 7 goes as 0, its encoding 10 as 10.
    EXPECT_EQ(Word(engine.connects[1], 560), 0u);
    EXPECT_EQ(Word(engine.connects[1], 572), 10u);

    Player().StopSequence();
    EXPECT_TRUE(Player().Sequence().Empty());
    // A tick that arrives after the stop finds no steps, so the player stays on source 12 and the
    // connects stay at four.
    Player().OnSequenceTimer();
    EXPECT_EQ(Player().SourceId(), 12u) << "stopping keeps the current source";
    EXPECT_EQ(Player().ConnectionState(), ConnectionLive);
    EXPECT_EQ(engine.connects.size(), 4u);
}

TEST_F(LiveSourcesTest, DisconnectingOrConnectingBySourceEndsTheSequence)
{
    // Two ways to end a sequence: a disconnect leaves the player without a source, a connect puts
    // the chosen one in its place. The first ends the sequence, so it is started again for the
    // second.
    ASSERT_TRUE(Player().StartSequence(3));
    frame->DisconnectPlayer(1001, true);
    EXPECT_TRUE(Player().Sequence().Empty());
    EXPECT_EQ(Player().SourceId(), 0u);
    ASSERT_TRUE(Player().StartSequence(3));
    ASSERT_TRUE(frame->ConnectPlayerToSource(1001, 12));
    EXPECT_TRUE(Player().Sequence().Empty());
    EXPECT_EQ(Player().SourceId(), 12u);
}

TEST_F(LiveSourcesTest, SequenceWithoutStepsOrTable)
{
    // No rows for sequence 42 is not a failure: the start answers true and connects nothing.
    EXPECT_TRUE(Player().StartSequence(42));
    EXPECT_TRUE(Player().Sequence().Empty());
    EXPECT_TRUE(engine.connects.empty());
    CDBRecord r(&link);
    // With the table gone the steps cannot be read at all, and this is the case that answers
    // false.
    ASSERT_EQ(r.Query("DROP TABLE T_SEQ_STEP"), kDBOk);
    EXPECT_FALSE(Player().StartSequence(3));
}
