// The dewarping and motion-configuration dialogs in the program, and the
// snapshots they are laid over.
#include "app/DisplayConfigDialogs.h"

#include "app/CMainFrame.h"
#include "app/CSettingsDatabase.h"
#include "db/CDBLocalLink.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerWnd.h"
#include "playback/CSnapshotProxy.h"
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
// Supplies the dewarping and motion dialogs with snapshots and, for motion, with the settings
// database. The two install functions only register closures, which build a dialog when one is
// asked for. Both get their picture from MakeSnapshotSource, which prefers an installed factory to
// the receiver's proxy. LoadPlayersMotionSettings uses the same settings link to load each player
// it finds.
CDBLink* OpenSettings()
{
    CDBLocalLink& link = SettingsLink();
    return link.IsConnected() ? &link : nullptr;
}

SnapshotSourceFactory& Factory()
{
    // Being local, the factory exists from its first use, whatever the order of static
    // initialisation.
    static SnapshotSourceFactory factory;
    return factory;
}

// A display's picture fetched in the background by the snapshot proxy,
// made an image once it has arrived.
class CProxySnapshotSource : public CSnapshotSourceIfc
{
public:
    CProxySnapshotSource(CPemoReceiver* receiver, int displayId) : m_proxy(receiver, displayId) {}

    void Start() override
    {
        // The old picture is dropped so that GetImage asks the proxy again after a restart.
        m_image = QImage();
        m_proxy.Start();
    }
    QImage GetImage() override
    {
        // The caller has to poll: the image stays null until the proxy has data. Once converted it
        // is kept, so later calls do not decode it again.
        if (m_image.isNull())
            if (const std::vector<uint8_t>* dib = m_proxy.GetImage())
                m_image = ImageFromPackedDib(dib->data(), dib->size());
        return m_image;
    }

private:
    CSnapshotProxy m_proxy;
    QImage m_image;
};
} // namespace

void SetSnapshotSourceFactory(SnapshotSourceFactory factory)
{
    // An empty function brings the proxy source back.
    Factory() = std::move(factory);
}

std::unique_ptr<CSnapshotSourceIfc> MakeSnapshotSource(CMainFrame& frame, int displayId)
{
    // The factory is asked first, so with one installed no receiver is needed.
    if (Factory())
        return Factory()(displayId);
    CPemoReceiver* receiver = frame.Proxy() != nullptr ? frame.Proxy()->GetReceiver() : nullptr;
    if (receiver == nullptr)
        return nullptr;
    return std::make_unique<CProxySnapshotSource>(receiver, displayId);
}

void InstallDewarpEditor(CMainFrame& frame, CVideoProcessingOptionsDlg& dialog)
{
    // The closure outlives this call, and these pointers turn null when their widgets are
    // destroyed.
    QPointer<CMainFrame> owner(&frame);
    QPointer<CVideoProcessingOptionsDlg> parent(&dialog);
    dialog.SetDewarpEditor(
        [owner, parent](int displayId, int32_t& centerX, int32_t& centerY, int32_t& radius)
        {
            if (owner.isNull())
                return false;
            // exec() runs an event loop in which the parent may go and take the dialog with it; a
            // plain pointer would then dangle.
            QPointer<CDewarpParamsDlg> dewarp =
                new CDewarpParamsDlg(MakeSnapshotSource(*owner, displayId), parent.data());
            dewarp->SetParams(centerX, centerY, radius);
            // The null test must follow exec(). The caller's three values change only when the
            // dialog was accepted and still exists.
            const bool ok = dewarp->exec() == QDialog::Accepted && !dewarp.isNull();
            if (ok)
                dewarp->GetParams(&centerX, &centerY, &radius);
            // If the dialog is already gone this deletes null, which does nothing.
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
            // OpenSettings may give null here, and so may MakeSnapshotSource; both are passed on
            // as they are.
            return new CMDConfig(player, OpenSettings(), MakeSnapshotSource(*owner, player.DisplayId()),
                                 &player);
        });
}

void LoadPlayersMotionSettings(CDisplayFrame& frame)
{
    CDBLink* link = OpenSettings();
    // Without a connected database the players keep the settings they have.
    if (link == nullptr)
        return;
    // Both end ids are included, and an id without a player is skipped.
    for (int id = kFirstPlayerId; id <= kLastPlayerId; ++id)
        if (CPlayerWnd* player = frame.FindPlayer(id))
            player->LoadMotionSettings(*link);
}
