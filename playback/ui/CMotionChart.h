// The motion chart of the motion-configuration dialog: the newest motion
// levels as one vertical line each, the threshold as full scale, levels
// above it full height in red. GUI thread.
#pragma once

#include <QWidget>

#include <deque>

class CMotionChart : public QWidget
{
    Q_OBJECT
public:
    explicit CMotionChart(QWidget* parent);

    // Replaces the chart's levels by a copy of `history`.
    void SetData(const std::deque<double>& history);
    void SetThreshold(double threshold) { m_threshold = threshold; }
    double Threshold() const { return m_threshold; }
    const std::deque<double>& Levels() const { return m_levels; }
    // The plot inside the frame.
    QRect PlotRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_threshold = 0.0;
    std::deque<double> m_levels;
};
