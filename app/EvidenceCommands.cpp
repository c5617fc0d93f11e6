#include "app/EvidenceCommands.h"

#include "app/CMainFrame.h"
#include "app/CPasswordDlg.h"
#include "app/CTranslator.h"
#include "app/MainFrameCommands.h"
#include "audit/CAuditTrailReader.h"
#include "audit/ui/CDAuditTrail.h"
#include "audit/ui/CFileIntegrityCheckDlg.h"
#include "media/CMatroskaVerifier.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"

#include <QMessageBox>

#include <memory>

namespace
{

std::string Translate(const std::string& text)
{
    return CTranslator::Instance().TranslateUtf8(text);
}

int ReadMatroskaTrail(const std::string& path, std::string& trail, std::string* last, std::string* final)
{
    return ReadMkvAuditTrail(path, trail, last, final);
}

} // namespace

void InstallEvidenceCommands(CMainFrame& frame)
{
    auto reader = std::make_shared<CAuditTrailReader>(&ReadMatroskaTrail);
    CMainFrame* owner = &frame;
    frame.SetCommandHandler(ID_SHOW_AUDIT_TRAIL, [owner, reader] {
        CPlayerWnd* player = owner->DisplayFrame().GetActivePlayer();
        if (!player || player->FileName().empty())
            return;
        CDAuditTrail dialog(owner, player->FileName(), *reader, Translate);
        dialog.exec();
    });
    frame.SetCommandHandler(ID_VERIFY_INTEGRITY, [owner] {
        CPlayerWnd* player = owner->DisplayFrame().GetActivePlayer();
        if (!player || player->FileName().empty())
            return;
        CFileIntegrityCheckDlg dialog(
            owner, player->FileName(), player->Password(),
            [owner](const std::string& file, std::string& password) {
                return PasswordPrompts::AskPassword(owner, file, password);
            },
            Translate);
        dialog.exec();
        const QString caption = QString::fromStdString(Translate("Integrity verification"));
        const QString text = QString::fromStdString(
            CFileIntegrityCheckDlg::ResultText(dialog.Succeeded(), dialog.GetStage(), Translate));
        if (dialog.Succeeded())
            QMessageBox::information(owner, caption, text);
        else
            QMessageBox::warning(owner, caption, text);
    });
}
