// The main frame's commands, menus, tool bar and update rules.
#include "app/MainFrameCommands.h"

#include <algorithm>

namespace
{
// Menus and tool bar refer to these rows by id alone, so text, icon and shortcut are changed here
// once for both. Shortcuts must stay unique, since Qt treats one shared by two active actions as
// ambiguous. ID_TEST has no row, so FindCommand gives null for it.
const std::vector<SCommandInfo> kCommands = {
    {ID_OPEN_FILE, "Open file...", "open-file", "Ctrl+O"},
    {ID_OPEN_LOOP_FILE, "Open loop file...", "open-loop-file", "Ctrl+L"},
    {ID_SEARCH_VIDEO_FILE, "Search video file", "search-video", "Ctrl+F"},
    {ID_EXPORT_AVI, "Avi file", nullptr, nullptr},
    {ID_EXPORT_AVI_FIXED, "Avi file with fixed framerate", nullptr, nullptr},
    {ID_EXPORT_MPEG, "MPEG file", nullptr, nullptr},
    {ID_EXPORT_DVD, "DVD (MPEG2)", nullptr, nullptr},
    {ID_EXPORT_ANALOG, "Export to analog output...", nullptr, nullptr},
    {ID_DVD_EXPORTER, "DVD exporter", nullptr, nullptr},
    {ID_SNAPSHOT, "Snapshot", "snapshot", "Ctrl+Shift+S"},
    {ID_PRINTSHOT, "Printshot", "printshot", "Ctrl+P"},
    {ID_PRINTSHOT_NOW, "Printshot now!", "printshot-now", "Ctrl+Shift+P"},
    {ID_APP_EXIT, "E&xit", "exit", "Ctrl+Q"},
    {ID_VIEW_MENUBAR, "&Menu bar", nullptr, "Ctrl+M"},
    {ID_VIEW_TOOLBAR, "&Toolbar", nullptr, nullptr},
    {ID_VIEW_STATUS_BAR, "&Status bar", nullptr, nullptr},
    {ID_VIEW_RESOURCES, "&Resources", "resources", "Ctrl+R"},
    {ID_VIEW_PLAYER_CONTROL, "Player control", "player-control", "Ctrl+K"},
    {ID_VIEW_SEARCH_RESULTS, "Search of video result", "search-results", nullptr},
    {ID_THEME_2000, "Theme &2000", nullptr, nullptr},
    {ID_THEME_XP, "Theme &XP", nullptr, nullptr},
    {ID_THEME_2003, "Theme 200&3", nullptr, nullptr},
    {ID_THEME_2005, "Theme 200&5", nullptr, nullptr},
    {ID_THEME_2005_2, "&Theme 2005 '2", nullptr, nullptr},
    {ID_THEME_CUSTOM, "Custom", nullptr, nullptr},
    {ID_SINGLE_VIEW, "&Single display", "layout-single", "Ctrl+1"},
    {ID_QUAD_VIEW, "&Quad view", "layout-quad", "Ctrl+2"},
    {ID_LEFT_VIEW, "Left view", "layout-left", "Ctrl+3"},
    {ID_TOP_VIEW, "Top view", "layout-top", "Ctrl+4"},
    {ID_4X4_VIEW, "4x4 view", "layout-4x4", nullptr},
    {ID_3X2_VIEW, "3x2 view", "layout-3x2", "Ctrl+6"},
    {ID_FULL_SCREEN, "Full screen", "full-screen", "F11"},
    {ID_KEEP_ASPECT_RATIO, "Keep aspect ratio", "keep-aspect", "Ctrl+A"},
    {ID_ADD_SOURCE, "Add source", "add-source", nullptr},
    {ID_ADD_SEQUENCE, "Add sequence", "add-sequence", nullptr},
    {ID_SHOW_AUDIT_TRAIL, "Show audit trail", "audit-trail", nullptr},
    {ID_SHOW_CERTIFICATE, "Show certificate", "certificate", nullptr},
    {ID_VERIFY_INTEGRITY, "Verify file integrity", "verify-integrity", nullptr},
    {ID_VIDEO_PROCESSING, "Video processing", "video-processing", nullptr},
    {ID_AUDIO, "Audio", "audio", nullptr},
    {ID_SETTINGS, "Settings", "settings", nullptr},
    {ID_APP_ABOUT, "&About Tav Viewer...", "about", "F1"},
};

SMenuEntry Cmd(int id)
{
    return SMenuEntry{id, nullptr, {}};
}
// A default entry: id 0 and no submenu title.
SMenuEntry Sep()
{
    return SMenuEntry{};
}
// A submenu has id 0 just as a separator does. Only the non-null `submenu` tells them apart, so
// code that walks the entries has to look at that before it takes id 0 for a separator.
SMenuEntry Sub(const char* title, std::vector<SMenuEntry> children)
{
    return SMenuEntry{0, title, std::move(children)};
}

// Holds the removed commands as well; whoever builds the menu bar filters them with
// RemovedCommands. Both entries of "&Sources" are on that list, so nothing is left of that menu
// after filtering.
const std::vector<SMenu> kMenus = {
    {"&File",
     {Cmd(ID_OPEN_FILE), Cmd(ID_OPEN_LOOP_FILE), Cmd(ID_SEARCH_VIDEO_FILE), Sep(),
      Sub("Export",
          {Cmd(ID_EXPORT_AVI), Cmd(ID_EXPORT_AVI_FIXED), Cmd(ID_EXPORT_MPEG), Cmd(ID_EXPORT_DVD), Sep(),
           Cmd(ID_EXPORT_ANALOG)}),
      Cmd(ID_DVD_EXPORTER), Sep(), Cmd(ID_SNAPSHOT), Cmd(ID_PRINTSHOT), Cmd(ID_PRINTSHOT_NOW), Sep(),
      Cmd(ID_APP_EXIT)}},
    {"&View",
     {Cmd(ID_VIEW_MENUBAR), Cmd(ID_VIEW_TOOLBAR), Cmd(ID_VIEW_STATUS_BAR), Sep(), Cmd(ID_VIEW_RESOURCES),
      Cmd(ID_VIEW_PLAYER_CONTROL), Cmd(ID_VIEW_SEARCH_RESULTS), Sep(),
      Sub("Theme", {Cmd(ID_THEME_2000), Cmd(ID_THEME_XP), Cmd(ID_THEME_2003), Cmd(ID_THEME_2005),
                    Cmd(ID_THEME_2005_2), Cmd(ID_THEME_CUSTOM)})}},
    {"&Display",
     {Cmd(ID_SINGLE_VIEW), Cmd(ID_QUAD_VIEW), Cmd(ID_LEFT_VIEW), Cmd(ID_TOP_VIEW), Cmd(ID_4X4_VIEW),
      Cmd(ID_3X2_VIEW), Sep(), Cmd(ID_FULL_SCREEN), Cmd(ID_KEEP_ASPECT_RATIO)}},
    {"&Sources", {Cmd(ID_ADD_SOURCE), Cmd(ID_ADD_SEQUENCE)}},
    {"&Tools",
     {Cmd(ID_SHOW_AUDIT_TRAIL), Cmd(ID_SHOW_CERTIFICATE), Cmd(ID_VERIFY_INTEGRITY), Sep(), Cmd(ID_VIDEO_PROCESSING),
      Sep(), Cmd(ID_AUDIO), Cmd(ID_SETTINGS)}},
    {"&Help", {Cmd(ID_APP_ABOUT)}},
};

// The two source buttons stand between separators, so once they are removed two zeros follow each
// other here.
const std::vector<int> kToolBar = {ID_OPEN_FILE,        ID_OPEN_LOOP_FILE,    ID_SEARCH_VIDEO_FILE,   0,
                                   ID_FULL_SCREEN,      ID_SINGLE_VIEW,       ID_QUAD_VIEW,           ID_3X2_VIEW,
                                   ID_4X4_VIEW,         ID_LEFT_VIEW,         ID_TOP_VIEW,            ID_KEEP_ASPECT_RATIO,
                                   0,                   ID_VIEW_RESOURCES,    ID_VIEW_PLAYER_CONTROL, ID_VIEW_SEARCH_RESULTS,
                                   0,                   ID_ADD_SOURCE,        ID_ADD_SEQUENCE,        0,
                                   ID_SHOW_AUDIT_TRAIL, ID_SHOW_CERTIFICATE,  ID_VERIFY_INTEGRITY,    0,
                                   ID_VIDEO_PROCESSING, 0,                    ID_SNAPSHOT,            0,
                                   ID_PRINTSHOT,        ID_PRINTSHOT_NOW,     0,                      ID_AUDIO,
                                   ID_SETTINGS,         0,                    ID_APP_ABOUT};

// The file player offers no live sources, and no edition the 4x4 view.
const std::set<int> kRemoved = {ID_ADD_SOURCE, ID_ADD_SEQUENCE, ID_4X4_VIEW};

bool In(uint32_t code, std::initializer_list<uint32_t> codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Maps a layout command to the number used in SCommandContext::layout. The numbers follow neither
// the ids nor the menu order: the 4x4 view is 5 and the 3x2 view 6. Zero means "not a layout
// command", which lets CommandState use the result directly as a condition.
int LayoutOfCommand(int id)
{
    switch (id)
    {
    case ID_SINGLE_VIEW:
        return 1;
    case ID_QUAD_VIEW:
        return 2;
    case ID_LEFT_VIEW:
        return 3;
    case ID_TOP_VIEW:
        return 4;
    case ID_4X4_VIEW:
        return 5;
    case ID_3X2_VIEW:
        return 6;
    default:
        return 0;
    }
}
} // namespace

// Linear search over the table; the first row with the id wins. The pointer refers into a constant
// table with static storage, so callers may keep it and must not free it.
const SCommandInfo* FindCommand(int id)
{
    for (const auto& c : kCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

const std::vector<SCommandInfo>& CommandTable()
{
    return kCommands;
}

const std::vector<SMenu>& MainMenus()
{
    return kMenus;
}

const std::vector<int>& ToolBarButtons()
{
    return kToolBar;
}

const std::set<int>& RemovedCommands()
{
    return kRemoved;
}

// The three flags are nested, so a higher theme number sets all the lower ones, and the custom
// look (6) counts as the 2005 kind. With theme 2 in use, the XP command gives 0 because that kind
// is already installed; with theme 4 it gives 2, because kind2003 is set as well and the command
// leads back to XP.
int ThemeCommandResult(int id, int current)
{
    // Kinds: 1 the 2000 base, 2 XP, 3 2003, 4 and 5 the 2005 kind.
    bool xpKind = current >= 2;
    bool kind2003 = current >= 3;
    bool kind2005 = current >= 4;
    switch (id)
    {
    case ID_THEME_2000:
        // Every theme from 2 up may go back to the base; with the base in use there is nothing to
        // do.
        return xpKind ? 1 : 0;
    case ID_THEME_XP:
        return xpKind && !kind2003 ? 0 : 2;
    case ID_THEME_2003:
        return kind2003 && !kind2005 ? 0 : 3;
    // Neither 2005 command looks at the current theme, so choosing the one in use returns its
    // number again, not 0.
    case ID_THEME_2005:
        return 4;
    case ID_THEME_2005_2:
        return 5;
    case ID_THEME_CUSTOM:
        return 6;
    default:
        return 0;
    }
}

// Starts from an enabled, uncheckable state, and each case changes only what differs from it. The
// result depends on the arguments alone, so it has to be asked for again whenever something in the
// context changes.
SCommandState CommandState(int id, const SCommandContext& c)
{
    SCommandState s;
    if (int layout = LayoutOfCommand(id))
    {
        // The layout in use is shown by disabling its command, not by a check mark. With layout 2,
        // "Quad view" is disabled and the other layouts are enabled.
        s.enabled = c.layout != layout;
        return s;
    }
    // With no page selected this is false whatever pageFormatCode holds, so a code left over from
    // an earlier page enables nothing.
    auto formatIn = [&](std::initializer_list<uint32_t> codes) { return c.pageSelected && In(c.pageFormatCode, codes); };
    // Any connection will do here, live ones and recording sets included, as long as the intro is
    // not playing.
    bool canSnapshot = c.hasActivePlayer && !c.activePlayingIntro && c.activeConnection != 0;
    // Narrower than canSnapshot: a recording set (3) allows a snapshot but not the audit trail,
    // certificate, integrity check or video processing.
    bool showsRecording = c.hasActivePlayer && c.activeConnection == 2;
    switch (id)
    {
    case ID_VIEW_MENUBAR:
    case ID_VIEW_RESOURCES:
    case ID_VIEW_PLAYER_CONTROL:
    case ID_VIEW_SEARCH_RESULTS:
    case ID_VIEW_TOOLBAR:
    case ID_VIEW_STATUS_BAR:
        s.checkable = true;
        // The set holds the command ids themselves, so a bar is looked up by the id of the command
        // that toggles it.
        s.checked = c.visibleBars.count(id) != 0;
        break;
    case ID_FULL_SCREEN:
        s.checkable = true;
        s.checked = c.fullScreen;
        break;
    case ID_KEEP_ASPECT_RATIO:
        s.checkable = true;
        s.checked = c.keepAspect;
        break;
    case ID_EXPORT_AVI:
    case ID_EXPORT_AVI_FIXED:
        // The code lists differ by exporter: code 2 allows MPEG and DVD but not AVI, code 11 AVI
        // and DVD but not MPEG. The DVD list is the union of the AVI and MPEG lists, so a code
        // added to either belongs there too if that is to hold.
        s.enabled = formatIn({1, 4, 5, 6, 11});
        break;
    case ID_EXPORT_MPEG:
        s.enabled = formatIn({2, 3, 4, 5, 6});
        break;
    case ID_EXPORT_DVD:
        s.enabled = formatIn({1, 2, 3, 4, 5, 6, 11});
        break;
    case ID_EXPORT_ANALOG:
        // Stays disabled while analogOutputDialog is set, even for a fitting format.
        s.enabled = !c.analogOutputDialog && formatIn({3, 4, 5, 6});
        break;
    case ID_DVD_EXPORTER:
        s.checkable = true;
        s.checked = c.dvdExporterVisible;
        break;
    case ID_SNAPSHOT:
    case ID_PRINTSHOT:
    case ID_PRINTSHOT_NOW:
        s.enabled = canSnapshot;
        break;
    case ID_SHOW_AUDIT_TRAIL:
    case ID_SHOW_CERTIFICATE:
    case ID_VERIFY_INTEGRITY:
    case ID_VIDEO_PROCESSING:
        s.enabled = showsRecording;
        break;
    case ID_THEME_CUSTOM:
        s.checkable = true;
        s.enabled = c.customLookEnabled;
        // Independent of `enabled`: the entry can be checked and disabled at once if the custom
        // look is in use while its switch is off.
        s.checked = c.theme == 6;
        break;
    case ID_THEME_2000:
        s.checkable = true;
        // Takes in 0 as well as 1, in step with ThemeCommandResult, where everything below 2 is
        // the base. The other theme entries compare for equality, so at most one of the six is
        // checked.
        s.checked = c.theme < 2;
        break;
    case ID_THEME_XP:
        s.checkable = true;
        s.checked = c.theme == 2;
        break;
    case ID_THEME_2003:
        s.checkable = true;
        s.checked = c.theme == 3;
        break;
    case ID_THEME_2005:
        s.checkable = true;
        s.checked = c.theme == 4;
        break;
    case ID_THEME_2005_2:
        s.checkable = true;
        s.checked = c.theme == 5;
        break;
    // Commands without a rule, such as "Open file..." or "Settings", and unknown ids keep the
    // default: enabled and not checkable.
    default:
        break;
    }
    return s;
}
