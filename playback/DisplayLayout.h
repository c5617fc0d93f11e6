// Where the display frame puts its players: the cell list of a layout (which
// displays are shown, in cell order) and the rectangle of each cell. Plain
// integer arithmetic with truncation, so that every client size gives the
// same cells on every machine. Main thread; no state.
#pragma once

#include <vector>

// Layout types as the settings store them.
enum EDisplayLayout
{
    LayoutSingle = 1,
    LayoutQuad = 2,
    LayoutLeftView = 3,
    LayoutTopView = 4,
    Layout4x4 = 5,
    Layout3x2 = 6,
};

constexpr int kPlayerCount = 6;
constexpr int kFirstPlayerId = 1000;
constexpr int kLastPlayerId = kFirstPlayerId + kPlayerCount - 1;

// A rectangle with exclusive right and bottom edges.
struct SCellRect
{
    int left = 0, top = 0, right = 0, bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    SCellRect Shrunk(int by) const { return {left + by, top + by, right - by, bottom - by}; }
    bool operator==(const SCellRect&) const = default;
};

// How many displays a layout shows; 0 for an unknown layout.
int LayoutDisplayCount(int layout);
bool IsKnownLayout(int layout);

// The displays a layout shows, in cell order, taken from `ids` (ascending).
// Layout 1 shows only `active`; the others take ids in order up to their
// count.
std::vector<int> BuildCellList(int layout, const std::vector<int>& ids, int active);

// The cell rectangles of `cellCount` cells of `layout` over `client`, before
// the one-pixel shrink that separates the players.
std::vector<SCellRect> LayoutCells(int layout, const SCellRect& client, int cellCount);
