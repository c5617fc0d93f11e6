// The integrity dialog: the file's path, the check's progress and Cancel,
// over a CFileIntegrityCheck that runs on its own worker. It closes itself
// when the check ends; the caller then reads the result.
#pragma once

#include "audit/ui/FileIntegrityCheck.h"
#include "playback/CDialogWithTooltips.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QProgressBar;
class QLineEdit;
class QTimer;

class CFileIntegrityCheckDlg : public CDialogWithTooltips, private IntegrityCheckHost
{
    Q_OBJECT
public:
    // Asks the operator for a recording's password (file name shown);
    // false when refused.
    using AskPassword = std::function<bool(const std::string& fileName, CSecret& password)>;
    using Translate = std::function<std::string(const std::string&)>;

    CFileIntegrityCheckDlg(QWidget* parent, const std::string& path, std::string_view password,
                           AskPassword askPassword, Translate translate = nullptr);
    ~CFileIntegrityCheckDlg() override;

    bool Succeeded() const { return m_check->Succeeded(); }
    bool SignerTrusted() const { return m_check->SignerTrusted(); }
    // The certificates the operator trusts; before the dialog is shown.
    void SetTrustedLocation(const std::string& location) { m_check->SetTrustedLocation(location); }
    int GetStage() const { return m_check->GetStage(); }
    CSecret GetPassword() const { return m_check->GetPassword(); }
    QProgressBar* Progress() const { return m_progress; }

    CFileIntegrityCheck::Verdict GetVerdict() const { return m_check->GetVerdict(); }

    // The outcome as the main window reports it: valid and signed by a
    // trusted signer; valid but its signer is not trusted; invalid, with the
    // last stage reached, under a first line that tells a file that was
    // changed from one that carries nothing to check.
    static std::string ResultText(bool success, int stage, const Translate& translate, bool signerTrusted = true,
                                  CFileIntegrityCheck::Verdict verdict = CFileIntegrityCheck::Verdict::NotChecked);

public slots:
    void reject() override;
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnCheckProgress(int percent) override;
    void OnPasswordNeeded(const std::string& fileName) override;
    void OnCheckFinished() override;
    void Finish();

    AskPassword m_askPassword;
    Translate m_translate;
    std::unique_ptr<CFileIntegrityCheck> m_check;
    QLineEdit* m_path;
    QProgressBar* m_progress;
    QTimer* m_timer;
    bool m_started = false;
};
