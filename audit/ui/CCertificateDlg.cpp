#include "audit/ui/CCertificateDlg.h"

#include "audit/CSigningHelper.h"
#include "audit/XAuditTrail.h"
#include "base/LCTime.h"
#include "controls/CLocalTimeFormat.h"
#include "media/CMatroskaVerifier.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <memory>

namespace
{

bool EndsWithNoCase(const std::string& text, const std::string& end)
{
    if (text.size() < end.size())
        return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

} // namespace

std::string ReadSignerCertificate(const std::string& path)
{
    if (EndsWithNoCase(path, ".jpg") || EndsWithNoCase(path, ".jpeg"))
    {
        XAuditTrail trail;
        SAuditVerification verification;
        if (trail.VerifyFile(path, std::string(), verification) != XAuditTrail::VerifyOk ||
            !verification.pictureSignatureValid)
            return {};
        return trail.m_data.m_signerCertificate.GetValueUtf8();
    }
    std::string text;
    return ReadMkvSignerCertificate(path, text) ? text : std::string();
}

SCertificateView BuildCertificateView(const std::string& certificateText, const std::string& trustedLocation,
                                      const std::function<std::string(int64_t)>& formatTime,
                                      const AuditTranslate& translate)
{
    SCertificateView view;
    if (certificateText.empty())
        return view;
    CertificateInfo info;
    if (!CSigningHelper::GetCertificateInfo(certificateText, info) || (info.keyType != 6 && info.keyType != 19))
    {
        view.result = SCertificateView::Unsupported;
        return view;
    }
    view.result = SCertificateView::Ok;
    const size_t begin = certificateText.find("-----BEGIN CERTIFICATE-----");
    view.certificatePem = begin == std::string::npos ? certificateText : certificateText.substr(begin);

    auto add = [&](const char* label, const std::string& value) { view.rows.push_back({translate(label), value}); };
    add("Key type", "RSA");
    add("Key length", std::to_string(info.keySize * 8) + " " + translate("bits"));
    add("Serial", info.serial);
    add("Validity before", formatTime(FileTimeToUnixTime(info.validTo)));
    add("Validity after", formatTime(FileTimeToUnixTime(info.validFrom)));
    add("Name (CN)", info.subjectCommonName);
    add("Organization (O)", info.subjectOrganization);
    if (!info.subjectOrganizationalUnit.empty())
        add("Organization unit (OU)", info.subjectOrganizationalUnit);
    add("Email", info.subjectEmail);
    add("Issuer name (CN)", info.issuerCommonName);
    add("Issuer organization (O)", info.issuerOrganization);
    if (!info.issuerOrganizationalUnit.empty())
        add("Issuer organization unit (OU)", info.issuerOrganizationalUnit);
    add("Issuer email", info.issuerEmail);
    add("MD5 fingerprint", info.md5Fingerprint);
    add("SHA fingerprint", info.sha1Fingerprint);

    // Whether the operator trusts the signer: a valid signature by an
    // unknown signer proves nothing about who made the file.
    std::unique_ptr<CSigningHelper> helper;
    std::string why;
    if (CSigningHelper::Create(CSigningHelper::kDigestMd5Sha1, helper) == AuditOk &&
        helper->LoadCertificate(certificateText))
        view.trusted = helper->IsCertificateTrusted(trustedLocation, &why);
    add("Signer trusted", view.trusted ? translate("Yes") : translate("No") + (why.empty() ? "" : ": " + why));
    return view;
}

CCertificateDlg::CCertificateDlg(QWidget* parent, const std::string& path, const std::string& trustedLocation,
                                 AuditTranslate translate)
    : CDialogWithTooltips(parent), m_path(path), m_trustedLocation(trustedLocation),
      m_translate(translate ? std::move(translate) : [](const std::string& t) { return t; })
{
    setWindowTitle(Tr("Certificate properties"));
    auto* layout = new QVBoxLayout(this);
    m_grid = new QTableWidget(0, 2, this);
    m_grid->setObjectName(QStringLiteral("6108"));
    m_grid->setHorizontalHeaderLabels({Tr("Property"), Tr("Value")});
    m_grid->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_grid->verticalHeader()->hide();
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setFocusPolicy(Qt::StrongFocus);
    // 376 x 180 dialog units.
    m_grid->setMinimumSize(640, 340);
    const int width = 640 - m_grid->verticalScrollBar()->sizeHint().width();
    m_grid->setColumnWidth(0, width / 3);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

QString CCertificateDlg::Tr(const char* text) const
{
    return QString::fromStdString(m_translate(text));
}

std::string CCertificateDlg::ResultText(int result) const
{
    switch (result)
    {
    case SCertificateView::NoCertificate:
        return m_translate("No certificate data found.");
    case SCertificateView::Unsupported:
        return m_translate("Unsupported certificate type.");
    default:
        return {};
    }
}

int CCertificateDlg::Load()
{
    const CLocalTimeFormat format;
    m_view = BuildCertificateView(
        ReadSignerCertificate(m_path), m_trustedLocation,
        [&format](int64_t t) { return format.FormatDateTime(t).toStdString(); }, m_translate);
    m_grid->setRowCount(0);
    for (const SCertificateRow& row : m_view.rows)
    {
        const int at = m_grid->rowCount();
        m_grid->insertRow(at);
        m_grid->setItem(at, 0, new QTableWidgetItem(QString::fromStdString(row.label)));
        m_grid->setItem(at, 1, new QTableWidgetItem(QString::fromStdString(row.value)));
    }
    return m_view.result;
}

int CCertificateDlg::exec()
{
    const int result = Load();
    if (result != SCertificateView::Ok)
    {
        QMessageBox::information(parentWidget(), Tr("Certificate viewer"),
                                 QString::fromStdString(ResultText(result)));
        return QDialog::Rejected;
    }
    return CDialogWithTooltips::exec();
}
