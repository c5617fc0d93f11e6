// The jog/shuttle control of the playback page: a compact horizontal
// joystick whose knob position selects a playback speed step. It reports
// magnitudes 0 to 8 in whole steps and 9 in the end zones at either side,
// with direction -1 (reverse) or +1 (forward), and labels its ticks from the
// jog speed table.
#pragma once

#include "controls/CHorzJoy.h"

#include <array>

// Jog speed steps in percent of normal speed, levels 1 to 8; shared by the
// control's labels and the page's speed choice.
inline constexpr std::array<int, 8> kJogSpeedSteps = {10, 20, 50, 100, 200, 500, 1000, 2000};

class CJogCtrl : public CHorzJoyMinimal
{
public:
    explicit CJogCtrl(CJoyBaseCallback* callback, QPixmap enabledKnob = {}, QPixmap disabledKnob = {},
                      QWidget* parent = nullptr);

    const QStringList& LeftLabels() const { return m_left; }
    const QStringList& RightLabels() const { return m_right; }

private:
    QStringList m_left;
    QStringList m_right;
};
