// The main window's export dispatch: which recording, which range, and
// which exporter. The File menu's commands give no range; the playback
// page's "Export selection as..." entries give its marks.
#include "app/CMainFrame.h"
#include "app/ExportRange.h"

#include "app/AnalogOutCommand.h"
#include "base/LCTime.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"

#include <utility>

ExportRange ExportRangeOf(const PlaybackStatus& status, int64_t givenStart, int64_t givenEnd)
{
    ExportRange range{givenStart, givenEnd};
    if (status.inSyncPlayback && status.setBegin != 0 && status.setBegin < status.setEnd)
    {
        if (range.start == 0)
            range.start = UnixTimeToFileTime(status.setBegin);
        if (range.end == 0)
            range.end = UnixTimeToFileTime(status.setEnd);
    }
    if (range.start != 0 && range.end != 0 && range.start > range.end)
        std::swap(range.start, range.end);
    return range;
}

void CMainFrame::ExportRecording(int kind, int64_t start, int64_t end, bool fixedFrameRate)
{
    if (CurrentPage() == nullptr)
        return;
    CPlayerWnd* player = DisplayFrame().FindPlayer(PageDisplay());
    if (player == nullptr || player->FileName().empty())
        return;
    const PlaybackStatus status = player->GetPlaybackStatus();
    const ExportRange range = ExportRangeOf(status, start, end);
    switch (kind)
    {
    case 1:
    case 2:
        OnExportAviOrMpeg(kind == 2, fixedFrameRate, range.start, range.end);
        break;
    case 3:
        // The DVD list takes -1 for "to its end".
        OnExportDvd(true, range.start, range.end != 0 ? range.end : -1);
        break;
    case 4:
        ExportToAnalogOutput(*this, *player, range.start, range.end);
        break;
    default:
        break;
    }
}

void CMainFrame::ReportError(const QString& text, const QString& caption)
{
    m_notifier->ShowError(text.toStdString(), caption.toStdString());
}
