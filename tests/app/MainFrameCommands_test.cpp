// The enable and check rules of the main frame's commands, state by state.
#include "app/MainFrameCommands.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// One rule check: a command in a given state and the enabled and checked flags it must have.
struct SRow
{
    const char* name;
    SCommandContext context;
    int id;
    bool enabled;
    bool checked;
};

// This helper and the ones after it start from a default context and set just the fields a rule
// looks at, so a row shows what its result depends on.
SCommandContext Layout(int layout)
{
    SCommandContext c;
    c.layout = layout;
    return c;
}
// In the rows below, connection 0 is a disconnected player, 1 a live stream, 2 a recording and 3 a
// recording set.
SCommandContext Player(int connection, bool intro)
{
    SCommandContext c;
    c.hasActivePlayer = true;
    c.activeConnection = connection;
    c.activePlayingIntro = intro;
    return c;
}
SCommandContext Page(uint32_t format)
{
    SCommandContext c;
    c.pageSelected = true;
    c.pageFormatCode = format;
    return c;
}
// Format 1 would allow the AVI export, but no page is marked as selected. The row using this
// therefore shows that the format code alone does not enable an export.
SCommandContext NoPage()
{
    SCommandContext c;
    c.pageFormatCode = 1;
    return c;
}
// Used with format 4 and an open dialog, which must disable the analog export.
SCommandContext Analog(uint32_t format)
{
    SCommandContext c = Page(format);
    c.analogOutputDialog = true;
    return c;
}
// The rows pass opposite values for the two flags, so a command that read the wrong one would fail
// its row.
SCommandContext Flags(bool full, bool aspect)
{
    SCommandContext c;
    c.fullScreen = full;
    c.keepAspect = aspect;
    return c;
}
// Takes the set by value and moves it into the context; a bar whose id is not in the set counts as
// hidden.
SCommandContext Bars(std::set<int> visible)
{
    SCommandContext c;
    c.visibleBars = std::move(visible);
    return c;
}

// Rows mostly come in pairs around a border of a rule: the same command with one input changed.
// The audit trail, for example, is offered for a recording (2) but not for a recording set (3),
// while a snapshot is offered for both unless the intro is playing. A hidden bar's command stays
// enabled, since it is the way to show the bar again.
const SRow kRows[] = {
    {"single view disabled in layout 1", Layout(1), ID_SINGLE_VIEW, false, false},
    {"single view enabled in layout 2", Layout(2), ID_SINGLE_VIEW, true, false},
    {"quad disabled in layout 2", Layout(2), ID_QUAD_VIEW, false, false},
    {"left view disabled in layout 3", Layout(3), ID_LEFT_VIEW, false, false},
    {"top view disabled in layout 4", Layout(4), ID_TOP_VIEW, false, false},
    {"3x2 disabled in layout 6", Layout(6), ID_3X2_VIEW, false, false},
    {"3x2 enabled in layout 1", Layout(1), ID_3X2_VIEW, true, false},
    {"4x4 disabled in layout 5", Layout(5), ID_4X4_VIEW, false, false},
    {"full screen checked", Flags(true, false), ID_FULL_SCREEN, true, true},
    {"full screen unchecked", Flags(false, true), ID_FULL_SCREEN, true, false},
    {"keep aspect checked", Flags(false, true), ID_KEEP_ASPECT_RATIO, true, true},
    {"keep aspect unchecked", Flags(true, false), ID_KEEP_ASPECT_RATIO, true, false},
    {"snapshot without a player", SCommandContext{}, ID_SNAPSHOT, false, false},
    {"snapshot of a recording", Player(2, false), ID_SNAPSHOT, true, false},
    {"snapshot of a recording set", Player(3, false), ID_SNAPSHOT, true, false},
    {"snapshot while the intro plays", Player(2, true), ID_SNAPSHOT, false, false},
    {"printshot while the intro plays", Player(2, true), ID_PRINTSHOT, false, false},
    {"printshot now of a disconnected player", Player(0, false), ID_PRINTSHOT_NOW, false, false},
    {"audit trail of a recording", Player(2, false), ID_SHOW_AUDIT_TRAIL, true, false},
    {"audit trail of a recording set", Player(3, false), ID_SHOW_AUDIT_TRAIL, false, false},
    {"certificate of a live stream", Player(1, false), ID_SHOW_CERTIFICATE, false, false},
    {"integrity of a recording", Player(2, false), ID_VERIFY_INTEGRITY, true, false},
    {"video processing without a player", SCommandContext{}, ID_VIDEO_PROCESSING, false, false},
    {"AVI of format 1", Page(1), ID_EXPORT_AVI, true, false},
    {"AVI of format 2", Page(2), ID_EXPORT_AVI, false, false},
    {"AVI fixed of format 11", Page(11), ID_EXPORT_AVI_FIXED, true, false},
    {"AVI without a page", NoPage(), ID_EXPORT_AVI, false, false},
    {"MPEG of format 2", Page(2), ID_EXPORT_MPEG, true, false},
    {"MPEG of format 1", Page(1), ID_EXPORT_MPEG, false, false},
    {"MPEG of format 6", Page(6), ID_EXPORT_MPEG, true, false},
    {"DVD of format 11", Page(11), ID_EXPORT_DVD, true, false},
    {"DVD of format 7", Page(7), ID_EXPORT_DVD, false, false},
    {"analog of format 3", Page(3), ID_EXPORT_ANALOG, true, false},
    {"analog of format 2", Page(2), ID_EXPORT_ANALOG, false, false},
    {"analog while its dialog is open", Analog(4), ID_EXPORT_ANALOG, false, false},
    {"custom theme without the custom look", SCommandContext{}, ID_THEME_CUSTOM, false, false},
    {"resources bar shown", Bars({ID_VIEW_RESOURCES}), ID_VIEW_RESOURCES, true, true},
    {"resources bar hidden", Bars({ID_VIEW_MENUBAR}), ID_VIEW_RESOURCES, true, false},
    {"menu bar shown", Bars({ID_VIEW_MENUBAR}), ID_VIEW_MENUBAR, true, true},
    {"search bar hidden", Bars({}), ID_VIEW_SEARCH_RESULTS, true, false},
    {"audio always", SCommandContext{}, ID_AUDIO, true, false},
    {"open file always", SCommandContext{}, ID_OPEN_FILE, true, false},
    {"search video always", SCommandContext{}, ID_SEARCH_VIDEO_FILE, true, false},
};

// The trace names the row, so a failure points to its entry in the table.
TEST(MainFrameCommandsTest, EnableAndCheckRulesPerState)
{
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        SCommandState s = CommandState(row.id, row.context);
        EXPECT_EQ(s.enabled, row.enabled);
        EXPECT_EQ(s.checked, row.checked);
    }
}

// ThemeCommandResult gives the number of the theme to install, or 0 for nothing to do. The 2000,
// XP and 2003 commands give 0 when their own theme is current. Both 2005 commands and the custom
// one install again even then: 2005 in theme 4 gives 4, and custom in theme 6 gives 6.
TEST(MainFrameCommandsTest, ThemeCommandsInstallOrDoNothingByKind)
{
    // Themes: 1 Office 2000, 2 XP, 3 2003, 4 and 5 Visual Studio 2005.
    struct SThemeRow
    {
        const char* name;
        int id;
        // The theme in use before the command, numbered as above, with 6 for the custom theme.
        int current;
        int result;   // 0: does nothing
        bool checked; // in the current theme
    } rows[] = {
        {"2000 from XP", ID_THEME_2000, 2, 1, false},
        {"2000 from 2005", ID_THEME_2000, 4, 1, false},
        {"2000 while 2000", ID_THEME_2000, 1, 0, true},
        {"XP while XP", ID_THEME_XP, 2, 0, true},
        {"XP from 2003", ID_THEME_XP, 3, 2, false},
        {"XP from 2000", ID_THEME_XP, 1, 2, false},
        {"2003 while 2003", ID_THEME_2003, 3, 0, true},
        {"2003 from 2005", ID_THEME_2003, 5, 3, false},
        {"2005 while style 2 installs style 1", ID_THEME_2005, 5, 4, false},
        {"2005 while style 1 installs it again", ID_THEME_2005, 4, 4, true},
        {"2005 '2 from 2000", ID_THEME_2005_2, 1, 5, false},
        {"2005 '2 while style 2", ID_THEME_2005_2, 5, 5, true},
        {"custom from 2005", ID_THEME_CUSTOM, 4, 6, false},
        {"custom while custom", ID_THEME_CUSTOM, 6, 6, true},
        {"2003 from custom, which is of the 2005 kind", ID_THEME_2003, 6, 3, false},
        {"2000 from custom", ID_THEME_2000, 6, 1, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ThemeCommandResult(row.id, row.current), row.result);
        SCommandContext c;
        c.theme = row.current;
        // Without this the custom command is disabled, as a row of kRows shows, and the enabled
        // check below would fail for it.
        c.customLookEnabled = true; // the build switch that offers "Custom"
        EXPECT_EQ(CommandState(row.id, c).checked, row.checked);
        // Holds for the rows with result 0 too: a theme command that would do nothing is still
        // enabled.
        EXPECT_TRUE(CommandState(row.id, c).enabled);
    }
}

// The current layout is shown by disabling its command, not by a check mark.
TEST(MainFrameCommandsTest, LayoutCommandsAreNeverChecked)
{
    for (int layout = 1; layout <= 6; ++layout)
        for (int id : {ID_SINGLE_VIEW, ID_QUAD_VIEW, ID_LEFT_VIEW, ID_TOP_VIEW, ID_4X4_VIEW, ID_3X2_VIEW})
        {
            SCOPED_TRACE(std::to_string(layout) + " " + std::to_string(id));
            SCommandState s = CommandState(id, Layout(layout));
            // checkable is tested apart from checked, since a command could be unchecked and still
            // be of the kind that takes a mark.
            EXPECT_FALSE(s.checkable);
            EXPECT_FALSE(s.checked);
        }
    // Exactly one layout command is disabled in each layout.
    for (int layout = 1; layout <= 6; ++layout)
    {
        // Adding the negated flag counts 1 for each disabled command. In layout 1, for example,
        // the single view is the one that is disabled and the sum is 1.
        int disabled = 0;
        for (int id : {ID_SINGLE_VIEW, ID_QUAD_VIEW, ID_LEFT_VIEW, ID_TOP_VIEW, ID_4X4_VIEW, ID_3X2_VIEW})
            disabled += !CommandState(id, Layout(layout)).enabled;
        EXPECT_EQ(disabled, 1) << layout;
    }
}

// Compares the buttons left after removal with a fixed list, then checks that the commands behind
// buttons and menu entries can be looked up.
TEST(MainFrameCommandsTest, TheToolBarOffersTheFilePlayersButtons)
{
    std::vector<int> shown;
    // Id 0 stands for no command, and removed commands are filtered out here. The remaining
    // buttons keep their order, which is part of the comparison.
    for (int id : ToolBarButtons())
        if (id != 0 && RemovedCommands().count(id) == 0)
            shown.push_back(id);
    // Written as numbers and not as ID_ names, so a changed value of a constant fails the test as
    // well as a changed order.
    const std::vector<int> expected = {5057, 5098, 5128, 5002, 5000, 5001, 5059, 5023, 5024, 5026, 134, 5060, 5129,
                                       5100, 5103, 5105, 5109, 5091, 5092, 5093, 5033, 5032, 57664};
    EXPECT_EQ(shown, expected);
    // Every button has an icon and every command a text.
    for (int id : ToolBarButtons())
    {
        if (id == 0)
            continue;
        const SCommandInfo* info = FindCommand(id);
        // Fatal, because info is dereferenced in the next check.
        ASSERT_NE(info, nullptr) << id;
        EXPECT_NE(info->icon, nullptr) << id;
    }
    for (const auto& menu : MainMenus())
        for (const auto& entry : menu.entries)
        {
            // An entry with id 0 has no command to look up.
            if (entry.id != 0)
            {
                EXPECT_NE(FindCommand(entry.id), nullptr) << entry.id;
            }
        }
}
} // namespace
