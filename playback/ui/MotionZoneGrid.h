// The motion-configuration dialog's model of the zones and of the chart:
// the cells of the zone editor (a square grid over the picture), how a
// cell maps to a detector zone of the 360 by 288 luminance grid and back,
// the block a drag toggles, and the columns of the motion-level chart.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

// Size of one editor cell in detector grid pixels (16 cells cover 352 by
// 288 of the 360 by 288 grid).
constexpr int32_t kZoneCellWidth = 22;
constexpr int32_t kZoneCellHeight = 18;

struct SZoneRect
{
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const SZoneRect&) const = default;
};

// Cell (column c, row r) as a detector zone, and a zone's cell (left / 22,
// top / 18).
SZoneRect ZoneOfCell(int column, int row);
void CellOfZone(const SZoneRect& zone, int* column, int* row);

class CZoneCells
{
public:
    explicit CZoneCells(int cellsPerSide);

    int CellsPerSide() const { return m_n; }
    // Cells outside the grid read as not selected and are never stored.
    bool IsCellSelected(int column, int row) const;
    void SetCell(int column, int row, bool selected);
    void ClearCells();
    // Inverts every cell of the block spanned by two cells, whichever way
    // round they are given; parts outside the grid are left out.
    void ToggleBlock(int column0, int row0, int column1, int row1);
    // The selected cells as zones, rows top to bottom and, within a row,
    // columns left to right.
    std::vector<SZoneRect> Zones() const;
    // Selects the cell of each zone (cells outside the grid are skipped).
    void SelectZones(const std::vector<SZoneRect>& zones);

private:
    int m_n;
    std::vector<uint8_t> m_cells; // row after row; 1 selected
};

// One column of the chart: its height in plot pixels and whether it is
// drawn in the over-threshold pen.
struct SChartColumn
{
    int height = 0;
    bool over = false;
    bool operator==(const SChartColumn&) const = default;
};

// The newest `plotWidth` levels as columns, oldest first. The threshold is
// the chart's full scale: h = level x plotHeight / threshold, truncated; a
// level above the threshold fills the plot in the over-threshold pen. With
// a threshold of 0 (or below) there is no scale: every positive level
// fills the plot as over the threshold, and 0 draws nothing.
std::vector<SChartColumn> MotionChartColumns(const std::deque<double>& levels, double threshold,
                                             int plotWidth, int plotHeight);
