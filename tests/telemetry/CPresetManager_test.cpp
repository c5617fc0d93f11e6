// Preset number allocation per head and the preset index file.
#include "telemetry/CPresetManager.h"

#include "base/StringUtils.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
// A number of -1 means none yet, so AllocatePresetIndex picks one; a hardware index of 1 makes it
// take the number as given.
S_CAMERA_POSITION Record(uint32_t device, int32_t number = -1, uint8_t hardware = 0)
{
    S_CAMERA_POSITION r;
    r.deviceAddress = device;
    r.presetIndex() = number;
    r.hardwareIndex = hardware;
    return r;
}

// Both ends of the range are valid numbers. Managed mode is what makes the manager record the
// numbers it registers or hands out.
CPresetManager Managed(int32_t min, int32_t max)
{
    CPresetManager m;
    m.m_minIndex = min;
    m.m_maxIndex = max;
    m.m_managed = true;
    return m;
}

struct AllocationCase
{
    const char* name;
    std::function<void(CPresetManager&)> setup;
    uint32_t device;
    std::vector<int32_t> handedOut; // -1: allocation refused
};

// Every case runs on the range 1 to 3. In the first, 1 is in use and 2 reserved, so 3 is the one
// number left and the next request is refused. Unmanaged, nothing is recorded and 1 comes out
// again and again, but a freed number still goes first.
const AllocationCase kAllocationCases[] = {
    {"StepsOverReservedAndUsed",
     [](CPresetManager& m)
     {
         m.ReservePresetIndex(2);
         m.RegisterPresetIndex(5, 1);
     },
     5,
     {3, -1}},
    {"OtherHeadsDoNotCount", [](CPresetManager& m) { m.RegisterPresetIndex(7, 1); }, 5, {1, 2, 3, -1}},
    {"FirstUnreservedForANewHead", [](CPresetManager& m) { m.ReservePresetIndex(1); }, 5, {2, 3, -1}},
    {"FreedFirstSmallestFirst",
     [](CPresetManager& m)
     {
         for (int32_t n : {1, 2, 3})
             m.RegisterPresetIndex(5, n);
         // The numbers are freed in the order 3, 2 yet handed out as 2, 3, the smallest first.
         m.DeletePresetIndex(Record(5, 3));
         m.DeletePresetIndex(Record(5, 2));
     },
     5,
     {2, 3, -1}},
    {"UnmanagedRecordsNothing", [](CPresetManager& m) { m.m_managed = false; }, 5, {1, 1, 1}},
    {"UnmanagedStillHandsOutFreed",
     [](CPresetManager& m)
     {
         m.m_managed = false;
         m.DeletePresetIndex(Record(5, 3));
     },
     5,
     {3, 1}},
};

class PresetAllocation : public ::testing::TestWithParam<AllocationCase>
{
};

TEST_P(PresetAllocation, HandsOutNumbersInOrder)
{
    const AllocationCase& c = GetParam();
    CPresetManager m = Managed(1, 3);
    c.setup(m);
    for (int32_t expected : c.handedOut)
    {
        // Each request starts from -1, and a refused one must leave it there.
        S_CAMERA_POSITION r = Record(c.device);
        EXPECT_EQ(m.AllocatePresetIndex(r), expected != -1);
        EXPECT_EQ(r.presetIndex(), expected);
    }
}

// GoogleTest allows just letters, digits and underscores in these names, so a case name must not
// contain spaces.
INSTANTIATE_TEST_SUITE_P(Cases, PresetAllocation, ::testing::ValuesIn(kAllocationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PresetAllocation, HardwareIndexIsRegisteredAsGiven)
{
    CPresetManager m = Managed(1, 3);
    S_CAMERA_POSITION r = Record(5, 9, 1);
    EXPECT_TRUE(m.AllocatePresetIndex(r)); // out of range, yet true
    EXPECT_EQ(r.presetIndex(), 9);
    EXPECT_TRUE(m.IsPresetRegistered(r));
    r = Record(5, 2, 1);
    EXPECT_TRUE(m.AllocatePresetIndex(r));
    // The lookup does not depend on the hardware index: registered with 1, the number is found
    // with 0.
    EXPECT_TRUE(m.IsPresetRegistered(Record(5, 2)));
}

TEST(PresetAllocation, RegistrationRefusesOutOfRangeAndDoubles)
{
    CPresetManager m = Managed(1, 66);
    EXPECT_FALSE(m.RegisterPresetIndex(1, 0));
    EXPECT_FALSE(m.RegisterPresetIndex(1, 67));
    EXPECT_TRUE(m.RegisterPresetIndex(1, 66));
    EXPECT_FALSE(m.RegisterPresetIndex(1, 66));
    // Use is tracked per head, so head 2 may hold 66 as well.
    EXPECT_TRUE(m.RegisterPresetIndex(2, 66));
}

TEST(PresetDeletion, OnlyInRangeNumbersAreFreed)
{
    CPresetManager m = Managed(1, 3);
    m.DeletePresetIndex(Record(5, -1));
    m.DeletePresetIndex(Record(5, 4));
    EXPECT_TRUE(m.m_freed.empty());
    m.DeletePresetIndex(Record(5, 2)); // not in use: freed anyway
    EXPECT_EQ(m.m_freed[5], (std::set<int32_t>{2}));
    m.RegisterPresetIndex(5, 1);
    m.DeletePresetIndex(Record(5, 1));
    EXPECT_FALSE(m.IsPresetRegistered(Record(5, 1)));
    EXPECT_EQ(m.m_freed[5], (std::set<int32_t>{1, 2}));
}

TEST(PresetIndexFile, RoundTripsInTheFileFormat)
{
    TempDir dir;
    std::string path = dir.File("presets");
    CPresetManager m = Managed(1, 0x7FFF);
    m.m_indexFileEnabled = true;
    m.RegisterPresetIndex(3, 10);
    m.RegisterPresetIndex(3, 2);
    m.RegisterPresetIndex(0x1A, 0x100);
    m.DeletePresetIndex(Record(3, 7));
    m.DeletePresetIndex(Record(1, 0xABC));
    ASSERT_TRUE(m.SavePresetIndex(path));
    // A line is T for in use or F for freed, then head and number as four hex digits each: 0x1A
    // and 0x100 give T001A0100. Heads and numbers ascend, and the T lines come before the F lines.
    EXPECT_EQ(ReadFileText(path), "T00030002\nT0003000A\nT001A0100\nF00010ABC\nF00030007\n");

    // This manager is not put in managed mode or given a range, yet loading must restore both sets
    // in full.
    CPresetManager back;
    back.m_indexFileEnabled = true;
    ASSERT_TRUE(back.LoadPresetIndex(path));
    EXPECT_EQ(back.m_registered, m.m_registered);
    EXPECT_EQ(back.m_freed, m.m_freed);
}

TEST(PresetIndexFile, LinesOtherThanNineCharactersAreSkipped)
{
    TempDir dir;
    std::string path = dir.File("presets");
    // The CR does not count towards the nine characters, lowercase hex is accepted and the last
    // line needs no newline. X00010001 has the right length but an unknown first letter, so it is
    // skipped as well.
    WriteFileText(path, "T0003000a\r\nT3000A\nF0002000B\nX00010001\nT000100010\n\nT00050005");
    CPresetManager m;
    m.m_indexFileEnabled = true;
    m.RegisterPresetIndex(9, 9); // unmanaged: nothing recorded
    // Inserted directly to show that loading adds to the entries already there instead of
    // replacing them.
    m.m_registered[4].insert(4);
    ASSERT_TRUE(m.LoadPresetIndex(path));
    EXPECT_EQ(m.m_registered, (std::map<uint32_t, std::set<int32_t>>{{3, {10}}, {4, {4}}, {5, {5}}}));
    EXPECT_EQ(m.m_freed, (std::map<uint32_t, std::set<int32_t>>{{2, {11}}}));
}

TEST(PresetIndexFile, DisabledTouchesNoFile)
{
    TempDir dir;
    CPresetManager m;
    EXPECT_TRUE(m.SavePresetIndex(dir.File("never")));
    EXPECT_TRUE(m.LoadPresetIndex(dir.File("never")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("never")));
}

TEST(PresetIndexFile, MissingFileAndUnwritablePlaceFail)
{
    TempDir dir;
    CPresetManager m;
    m.m_indexFileEnabled = true;
    EXPECT_FALSE(m.LoadPresetIndex(dir.File("absent")));
    // Saving does not create missing folders.
    EXPECT_FALSE(m.SavePresetIndex(dir.File("no/such/folder/presets")));
}

TEST(PresetIndexFile, PathIsInTheProgramsFolder)
{
    TempDir dir;
    SetModuleFolderOverride(dir.Path());
    EXPECT_EQ(CPresetManager::PresetIndexFilePath("presets.1"), dir.Path() + "/presets.1");
    EXPECT_EQ(CPresetManager::PresetIndexFilePath("../presets"), "");
    EXPECT_EQ(CPresetManager::PresetIndexFilePath("a/presets"), "");
    EXPECT_EQ(CPresetManager::PresetIndexFilePath(""), "");
    // The override does not end with this test's scope, so it is reset here; later tests would
    // otherwise look in this folder.
    SetModuleFolderOverride("");
}

} // namespace
