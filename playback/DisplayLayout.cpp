// Cell lists and cell rectangles of the display frame's layouts.
#include "playback/DisplayLayout.h"

#include <algorithm>

int LayoutDisplayCount(int layout)
{
    switch (layout)
    {
    case LayoutSingle:
        return 1;
    case LayoutQuad:
    case LayoutLeftView:
    case LayoutTopView:
        return 4;
    case Layout4x4:
        return 16;
    case Layout3x2:
        return 6;
    default:
        return 0;
    }
}

bool IsKnownLayout(int layout)
{
    return LayoutDisplayCount(layout) != 0;
}

std::vector<int> BuildCellList(int layout, const std::vector<int>& ids, int active)
{
    std::vector<int> cells;
    if (layout == LayoutSingle)
    {
        if (std::find(ids.begin(), ids.end(), active) != ids.end())
            cells.push_back(active);
        return cells;
    }
    size_t limit = static_cast<size_t>(LayoutDisplayCount(layout));
    for (int id : ids)
        if (cells.size() < limit)
            cells.push_back(id);
    return cells;
}

namespace
{
// Cells of a regular grid, `columns` per row; the last column ends at the
// right edge and row `rows - 1` at the bottom edge.
std::vector<SCellRect> GridCells(const SCellRect& c, int columns, int rows, int count)
{
    int w = c.Width() / columns;
    int h = c.Height() / rows;
    std::vector<SCellRect> cells;
    for (int i = 0; i < count; ++i)
    {
        int col = i % columns;
        int row = i / columns;
        SCellRect r;
        r.left = c.left + col * w;
        r.top = c.top + row * h;
        r.right = col == columns - 1 ? c.right : r.left + w;
        r.bottom = row == rows - 1 ? c.bottom : r.top + h;
        cells.push_back(r);
    }
    return cells;
}
} // namespace

std::vector<SCellRect> LayoutCells(int layout, const SCellRect& c, int cellCount)
{
    int count = std::min(cellCount, LayoutDisplayCount(layout));
    if (count <= 0)
        return {};
    switch (layout)
    {
    case LayoutSingle:
        return {c};
    case LayoutQuad:
        return GridCells(c, 2, 2, count);
    case LayoutLeftView:
    {
        int e = c.Height() / 3;
        // A window narrower than its column gives the column all of it.
        int column = std::max(c.left, c.right - static_cast<int>(e * 1.25));
        std::vector<SCellRect> cells{{c.left, c.top, column, c.bottom}};
        for (int i = 1; i < count; ++i)
            cells.push_back({column, c.top + (i - 1) * e, c.right, i == 3 ? c.bottom : c.top + i * e});
        return cells;
    }
    case LayoutTopView:
    {
        int o = c.Width() / 3;
        // A window lower than its band gives the band all of it.
        int band = std::max(c.top, c.bottom - static_cast<int>(o * 0.8));
        std::vector<SCellRect> cells{{c.left, c.top, c.right, band}};
        for (int i = 1; i < count; ++i)
            cells.push_back({c.left + (i - 1) * o, band, i == 3 ? c.right : c.left + i * o, c.bottom});
        return cells;
    }
    case Layout4x4:
        return GridCells(c, 4, 4, count);
    case Layout3x2:
        return GridCells(c, 3, 2, count);
    default:
        return {};
    }
}
