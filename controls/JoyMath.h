// The joysticks' arithmetic, apart from any widget: knob offsets to speeds,
// the limits a knob may move within, and the jog scale's labels. Divisions
// truncate toward zero unless a function says otherwise.
#pragma once

#include "controls/JoyState.h"

#include <QPoint>
#include <QStringList>

#include <cstdint>
#include <span>

namespace JoyMath
{
// Pan/tilt pad: min(|d|, radius) * maximum / radius; 0 without a radius.
int PadOffsetToSpeed(int offset, int radius, int maximum);

// Vertical slot: speed in whole steps of maximum/steps, at least one step for
// any deflection; `travelHeight` and `knobHeight` give the half travel.
int SlotOffsetToSpeed(int offset, int travelHeight, int knobHeight, int maximum, int steps);

// Horizontal slot: the offset rounded to the nearest step, in units of
// maximum/steps. With `endZone` an offset within two pixels of the end of
// the half travel gives maximum + 1.
int HorzOffsetToSpeed(int offset, int travelWidth, int knobWidth, int maximum, int steps, bool endZone);

// A horizontal knob position snapped to the grid of 2 * steps cells across
// the travel width.
int SnapToStepGrid(int x, int travelWidth, int steps);

// A point outside the circle of `radius` around `centre` moved onto it along
// the line from the centre; a point inside is returned unchanged.
QPoint ConstrainToCircle(QPoint point, QPoint centre, int radius);

// True when any speed changed by more than 50 against `last` (directions are
// not looked at).
bool IsBigChange(const JoyState& current, const JoyState& last);

// Scale texts of a jog control from its speed table (percent of normal
// speed): every second entry as "%0.0fx" or "%0.1fx" of speed * 0.01,
// the others empty. Right list: "0", the texts, ">>"; left list: the texts,
// "<<".
void JogLabels(std::span<const int> speeds, QStringList& left, QStringList& right);
} // namespace JoyMath
