// The player window's on-screen text: drawn at screen resolution over the
// picture, white on a box that halves what lies under it, placed and sized
// by OsdLayout as the exporters place burnt-in text, and clipped at the
// picture's edge. GUI thread.
#pragma once

#include "receiver/include/pemo_sink.h"

#include <QRect>

class QPainter;

// Draws `osd` over the picture, which covers `picture` in the painter's
// coordinates. Nothing without text or picture.
void PaintOsd(QPainter& painter, const PemoOsd& osd, const QRect& picture);
