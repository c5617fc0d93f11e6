// The dewarping and motion-configuration dialogs in the program, and the
// snapshots they are laid over.
#include "app/DisplayConfigDialogs.h"

#include "app/CMainFrame.h"
#include "app/CSettingsDatabase.h"
#include "db/CDBLocalLink.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiver.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerWnd.h"
#include "playback/DisplayLayout.h"
#include "playback/SnapshotWriter.h"
#include "playback/ui/CDewarpParamsDlg.h"
#include "playback/ui/CMDConfig.h"
#include "playback/ui/CVideoProcessingOptionsDlg.h"
#include "playback/ui/SnapshotSource.h"

#include <QPointer>

#include <vector>

namespace
{
CDBLink* OpenSettings()
{
    CDBLocalLink& link = SettingsLink();
    return link.IsConnected() ? &link : nullptr;
}

SnapshotSourceFactory& Factory()
{
    static SnapshotSourceFactory factory;
    return factory;
}

// The receiver's picture of a display, asked for once per Start.
class CReceiverSnapshotSource : public CSnapshotSourceIfc
{
public:
    CReceiverSnapshotSource(CPemoReceiver& receiver, int displayId)
        : m_receiver(receiver), m_displayId(displayId)
    {
    }

    void Start() override
    {
        m_image = QImage();
        m_pending = true;
    }
    QImage GetImage() override
    {
        if (m_pending)
        {
            m_pending = false;
            const int32_t size = m_receiver.GetSnapshot(m_displayId, 0, nullptr, 1);
            if (size > 0)
            {
                std::vector<uint8_t> dib(static_cast<size_t>(size));
                const int32_t got = m_receiver.GetSnapshot(m_displayId, size, dib.data(), 1);
                if (got > 0 && got <= size)
                    m_image = ImageFromPackedDib(dib.data(), static_cast<size_t>(got));
            }
        }
        return m_image;
    }

private:
    CPemoReceiver& m_receiver;
    const int m_displayId;
    bool m_pending = false;
    QImage m_image;
};
} // namespace

void SetSnapshotSourceFactory(SnapshotSourceFactory factory)
{
    Factory() = std::move(factory);
}

std::unique_ptr<CSnapshotSourceIfc> MakeSnapshotSource(CMainFrame& frame, int displayId)
{
    if (Factory())
        return Factory()(displayId);
    CPemoReceiver* receiver = frame.Proxy() != nullptr ? frame.Proxy()->GetReceiver() : nullptr;
    if (receiver == nullptr)
        return nullptr;
    return std::make_unique<CReceiverSnapshotSource>(*receiver, displayId);
}

void InstallDewarpEditor(CMainFrame& frame, CVideoProcessingOptionsDlg& dialog)
{
    QPointer<CMainFrame> owner(&frame);
    QPointer<CVideoProcessingOptionsDlg> parent(&dialog);
    dialog.SetDewarpEditor(
        [owner, parent](int displayId, int32_t& centerX, int32_t& centerY, int32_t& radius)
        {
            if (owner.isNull())
                return false;
            QPointer<CDewarpParamsDlg> dewarp =
                new CDewarpParamsDlg(MakeSnapshotSource(*owner, displayId), parent.data());
            dewarp->SetParams(centerX, centerY, radius);
            const bool ok = dewarp->exec() == QDialog::Accepted && !dewarp.isNull();
            if (ok)
                dewarp->GetParams(&centerX, &centerY, &radius);
            delete dewarp.data();
            return ok;
        });
}

void InstallMotionConfig(CMainFrame& frame)
{
    QPointer<CMainFrame> owner(&frame);
    CPlayerWnd::SetMotionConfigOpener(
        [owner](CPlayerWnd& player) -> QWidget*
        {
            if (owner.isNull())
                return nullptr;
            return new CMDConfig(player, OpenSettings(), MakeSnapshotSource(*owner, player.DisplayId()),
                                 &player);
        });
}

void LoadPlayersMotionSettings(CDisplayFrame& frame)
{
    CDBLink* link = OpenSettings();
    if (link == nullptr)
        return;
    for (int id = kFirstPlayerId; id <= kLastPlayerId; ++id)
        if (CPlayerWnd* player = frame.FindPlayer(id))
            player->LoadMotionSettings(*link);
}
