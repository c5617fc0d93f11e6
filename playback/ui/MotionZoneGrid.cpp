// Zone cells, their mapping to detector zones, and the chart's columns.
#include "playback/ui/MotionZoneGrid.h"

#include <algorithm>

SZoneRect ZoneOfCell(int column, int row)
{
    // Right and bottom equal the next cell's left and top. Cell (15, 15) gives 330, 270, 352, 288.
    return {kZoneCellWidth * column, kZoneCellHeight * row, kZoneCellWidth * column + kZoneCellWidth,
            kZoneCellHeight * row + kZoneCellHeight};
}

// Only the top left corner counts; the zone's size is ignored. A left of 30 gives column 1, and
// ZoneOfCell then returns 22, not 30.
void CellOfZone(const SZoneRect& zone, int* column, int* row)
{
    *column = zone.left / kZoneCellWidth;
    *row = zone.top / kZoneCellHeight;
}

// At least one cell per side is kept, so callers can divide by CellsPerSide().
CZoneCells::CZoneCells(int cellsPerSide)
    : m_n(std::max(cellsPerSide, 1)), m_cells(static_cast<size_t>(m_n) * m_n, 0)
{
}

bool CZoneCells::IsCellSelected(int column, int row) const
{
    if (column < 0 || row < 0 || column >= m_n || row >= m_n)
        return false;
    return m_cells[static_cast<size_t>(row) * m_n + column] != 0;
}

void CZoneCells::SetCell(int column, int row, bool selected)
{
    if (column < 0 || row < 0 || column >= m_n || row >= m_n)
        return;
    m_cells[static_cast<size_t>(row) * m_n + column] = selected ? 1 : 0;
}

void CZoneCells::ClearCells()
{
    std::fill(m_cells.begin(), m_cells.end(), 0);
}

void CZoneCells::ToggleBlock(int column0, int row0, int column1, int row1)
{
    // With 16 cells, columns 18 to 14 become 14 to 15. A block wholly outside ends up with its
    // start past its end, and the loops do nothing.
    const int c0 = std::max(std::min(column0, column1), 0),
              c1 = std::min(std::max(column0, column1), m_n - 1);
    const int r0 = std::max(std::min(row0, row1), 0), r1 = std::min(std::max(row0, row1), m_n - 1);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            SetCell(c, r, !IsCellSelected(c, r));
}

std::vector<SZoneRect> CZoneCells::Zones() const
{
    std::vector<SZoneRect> zones;
    for (int r = 0; r < m_n; ++r)
        for (int c = 0; c < m_n; ++c)
            if (IsCellSelected(c, r))
                zones.push_back(ZoneOfCell(c, r));
    return zones;
}

void CZoneCells::SelectZones(const std::vector<SZoneRect>& zones)
{
    // Zones are added to the present selection; call ClearCells first to replace it. Two zones
    // with the same cell select it once.
    for (const SZoneRect& zone : zones)
    {
        int c = 0, r = 0;
        CellOfZone(zone, &c, &r);
        SetCell(c, r, true);
    }
}

std::vector<SChartColumn> MotionChartColumns(const std::deque<double>& levels, double threshold,
                                             int plotWidth, int plotHeight)
{
    std::vector<SChartColumn> columns;
    if (plotWidth <= 0 || plotHeight <= 0)
        return columns;
    // The cast relies on the check above: a negative width would turn into a huge size. With fewer
    // levels than pixels, fewer columns are returned.
    const size_t shown = std::min(levels.size(), static_cast<size_t>(plotWidth));
    columns.reserve(shown);
    for (auto it = levels.end() - static_cast<std::ptrdiff_t>(shown); it != levels.end(); ++it)
    {
        const double level = *it;
        // A column starts at height 0 and not over, which is what a level of 0 or below keeps.
        // With a threshold of 20 and a plot height of 100, level 5 gives 25; level 20 gives the
        // full 100 but is not yet over.
        SChartColumn column;
        if (!(threshold > 0))
        {
            if (level > 0)
                column = {plotHeight, true};
        }
        else if (level > threshold)
            column = {plotHeight, true};
        else if (level > 0)
            column.height = static_cast<int>(level * plotHeight / threshold);
        columns.push_back(column);
    }
    return columns;
}
