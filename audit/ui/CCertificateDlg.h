// The certificate viewer: who signed a recording or a snapshot. The signer's
// certificate is taken from the file only when the file's signature
// verifies with it; its facts are listed in a two-column grid, with whether
// the signer chains to a certificate the operator trusts.
#pragma once

#include "audit/ui/AuditTrailView.h"
#include "playback/CDialogWithTooltips.h"

#include <string>
#include <vector>

class QTableWidget;

struct SCertificateRow
{
    std::string label;
    std::string value;
};

struct SCertificateView
{
    enum Result
    {
        Ok = 0,
        NoCertificate = 1, // "No certificate data found."
        Unsupported = 2,   // "Unsupported certificate type."
    };
    int result = NoCertificate;
    std::vector<SCertificateRow> rows;
    bool trusted = false;
    std::string certificatePem; // the signer's certificate, PEM
};

// The signer's certificate text (printed form and PEM) of a Matroska
// recording whose signature verifies, or of a JPEG snapshot whose picture
// signature verifies; empty otherwise.
std::string ReadSignerCertificate(const std::string& path);

// The rows of the grid for `certificateText`; times through `formatTime`
// (seconds since 1970), labels through `translate`. `trustedLocation`: the
// operator's trusted certificates (file or folder).
SCertificateView BuildCertificateView(const std::string& certificateText, const std::string& trustedLocation,
                                      const std::function<std::string(int64_t)>& formatTime,
                                      const AuditTranslate& translate);

class CCertificateDlg : public CDialogWithTooltips
{
    Q_OBJECT
public:
    CCertificateDlg(QWidget* parent, const std::string& path, const std::string& trustedLocation,
                    AuditTranslate translate = nullptr);

    // Reads the file's certificate and fills the grid; an
    // SCertificateView::Result.
    int Load();
    // Load, then the modal run; when nothing can be listed, the message of
    // the result instead (the dialog is not shown).
    int exec() override;

    QTableWidget* Grid() const { return m_grid; }
    const SCertificateView& View() const { return m_view; }
    // The message of a result that lists nothing; "" for Ok.
    std::string ResultText(int result) const;

private:
    QString Tr(const char* text) const;

    std::string m_path;
    std::string m_trustedLocation;
    AuditTranslate m_translate;
    QTableWidget* m_grid;
    SCertificateView m_view;
};
