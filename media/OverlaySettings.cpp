/*
 * Compares two overlay records field by field, so that differences in the tag, the reserved number
 * or the padding bytes do not make equal settings look changed.
 */
#include "media/OverlaySettings.h"

bool OverlaySettingsEqual(const OverlaySettings& a, const OverlaySettings& b)
{
    return a.fontFace == b.fontFace && a.fontSize == b.fontSize && a.xPos == b.xPos && a.yPos == b.yPos &&
           a.showSourceName == b.showSourceName && a.showSourceOperator == b.showSourceOperator &&
           a.showSourcePosition == b.showSourcePosition && a.showPreset == b.showPreset &&
           a.showDate == b.showDate && a.showTime == b.showTime && a.showUserText == b.showUserText &&
           a.singleLine == b.singleLine;
}
