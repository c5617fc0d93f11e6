// The on-screen text choices of the DVD export: font, size, position and
// which fields of the recording's text are shown. GUI thread only.
#pragma once

#include "media/OverlaySettings.h"

#include <QString>

#include <functional>

class QWidget;

// Runs the dialog modally on the record; true (and the record changed) on
// OK.
bool ShowOverlaySettings(QWidget* parent, OverlaySettings& overlay,
                         const std::function<QString(const char*)>& translate);
