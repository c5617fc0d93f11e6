// The main frame's command table: every menu and tool-bar command with its
// text, icon and shortcut, the menus and the tool bar built from it, and the
// rule that enables or checks each command in a given state of the frame.
// The rules are a plain function of that state, so they are tested without
// a window. Main thread.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

// Command ids as the menus and tool bars have always numbered them.
enum ECommandId : int
{
    ID_VIEW_MENUBAR = 132,
    ID_VIEW_RESOURCES = 134,
    ID_THEME_2000 = 140,
    ID_THEME_XP = 141,
    ID_THEME_2003 = 142,
    ID_THEME_2005 = 143,
    ID_SINGLE_VIEW = 5000,
    ID_QUAD_VIEW = 5001,
    ID_FULL_SCREEN = 5002,
    ID_LEFT_VIEW = 5023,
    ID_TOP_VIEW = 5024,
    ID_KEEP_ASPECT_RATIO = 5026,
    ID_ADD_SOURCE = 5029,
    ID_ADD_SEQUENCE = 5030,
    ID_SETTINGS = 5032,
    ID_AUDIO = 5033,
    ID_THEME_CUSTOM = 5048,
    ID_THEME_2005_2 = 5049,
    ID_TEST = 5054,
    ID_4X4_VIEW = 5056,
    ID_OPEN_FILE = 5057,
    ID_3X2_VIEW = 5059,
    ID_VIEW_PLAYER_CONTROL = 5060,
    ID_EXPORT_AVI = 5088,
    ID_EXPORT_MPEG = 5089,
    ID_EXPORT_DVD = 5090,
    ID_SNAPSHOT = 5091,
    ID_PRINTSHOT = 5092,
    ID_PRINTSHOT_NOW = 5093,
    ID_OPEN_LOOP_FILE = 5098,
    ID_SHOW_AUDIT_TRAIL = 5100,
    ID_SHOW_CERTIFICATE = 5103,
    ID_VERIFY_INTEGRITY = 5105,
    ID_VIDEO_PROCESSING = 5109,
    ID_EXPORT_ANALOG = 5112,
    ID_DVD_EXPORTER = 5127,
    ID_SEARCH_VIDEO_FILE = 5128,
    ID_VIEW_SEARCH_RESULTS = 5129,
    ID_EXPORT_AVI_FIXED = 5139,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

struct SCommandInfo
{
    int id;
    const char* menuText; // English, "&" marks the access key
    const char* icon;     // name in the program's icon set, or null
    const char* shortcut; // QKeySequence text, or null
};

// The command of that id, or null.
const SCommandInfo* FindCommand(int id);
const std::vector<SCommandInfo>& CommandTable();

// A menu entry: a command, a separator (id 0) or a submenu.
struct SMenuEntry
{
    int id = 0;
    const char* submenu = nullptr; // title of a submenu, with `children`
    std::vector<SMenuEntry> children;
};
struct SMenu
{
    const char* title;
    std::vector<SMenuEntry> entries;
};
// The main menu bar, before the entries this edition removes.
const std::vector<SMenu>& MainMenus();
// The tool bar's buttons in order, 0 for a separator, before removals.
const std::vector<int>& ToolBarButtons();
// Commands this edition never offers: removed from the tool bar and menus.
const std::set<int>& RemovedCommands();

// What the rules look at.
struct SCommandContext
{
    int layout = 2;
    bool fullScreen = false;
    bool keepAspect = true;
    // The display frame's active player.
    bool hasActivePlayer = false;
    bool activePlayingIntro = false;
    int activeConnection = 0; // 0 none, 1 live, 2 recording, 3 recording set
    // The selected player-control page.
    bool pageSelected = false;
    uint32_t pageFormatCode = 0;
    bool analogOutputDialog = false;
    bool dvdExporterVisible = false;
    bool customLookEnabled = false;
    // The paint theme in use: 1 Office 2000, 2 XP, 3 2003, 4 and 5 the
    // Visual Studio 2005 styles 1 and 2, 6 the custom look (EPaintTheme's
    // order).
    int theme = 4;
    std::set<int> visibleBars; // 132, 134, 5060, 5129, 59392, 59393
};

struct SCommandState
{
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
};

// The state of a command under the rules of the table.
SCommandState CommandState(int id, const SCommandContext& context);

// The theme a theme command installs (as SCommandContext::theme), or 0
// when the command does nothing with the theme in use: each kind is
// within the one before (2005 within 2003 within XP), and a command for a
// kind the current theme already is, but not the next, is empty. "Custom"
// always gives the custom look; its handler runs only with the switch on.
int ThemeCommandResult(int id, int currentTheme);
