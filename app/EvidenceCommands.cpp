/*
 * Carries out the operator's evidence commands: saving a snapshot with its audit trail, printing
 * the picture, exporting a marked range, and showing or checking a recording's trail, certificate
 * and integrity. InstallEvidenceCommands must run first; it registers the handlers and puts one
 * SEvidenceDialogs behind a shared pointer, through which they ask, tell and find the signing
 * set-up. Snapshot and fragment export begin with a file job off the GUI thread and go on in its
 * ending, which tests that the window still exists. Snapshots and prints are then queued as
 * commands on the receiver proxy, and their outcome comes back as an event that the frame hands to
 * a handler registered here. The fragment export instead runs inside a modal progress dialog.
 */
#include "app/EvidenceCommands.h"

#include "app/CBrandManager.h"
#include "app/CListingWorker.h"
#include "app/CMainFrame.h"
#include "app/CPasswordDlg.h"
#include "app/CTranslator.h"
#include "app/MainFrameCommands.h"
#include "audit/CAuditTrailReader.h"
#include "audit/SnapshotTrail.h"
#include "audit/ui/CCertificateDlg.h"
#include "audit/ui/CDAuditTrail.h"
#include "audit/ui/CFileIntegrityCheckDlg.h"
#include "audit/ui/FileIntegrityCheck.h"
#include "media/CMatroskaVerifier.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "controls/CFileDialog.h"
#include "export/ui/CFragmentDialogs.h"
#include "playback/CPemoReceiver.h"
#include "playback/CPlayerCtrlDlg.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerWnd.h"
#include "playback/SnapshotCommands.h"
#include "playback/SnapshotPrint.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>

#include <ctime>
#include <memory>

namespace
{

// Passed by address to the audit dialogs as their translator; Tr wraps it for the texts needed as
// QString.
std::string Translate(const std::string& text)
{
    return CTranslator::Instance().TranslateUtf8(text);
}

// Given to CAuditTrailReader as its way of reading a Matroska file's trail.
int ReadMatroskaTrail(const std::string& path, std::string& trail, std::string* last, std::string* final)
{
    return ReadMkvAuditTrail(path, trail, last, final);
}

QString Tr(const char* text)
{
    return QString::fromStdString(Translate(text));
}

// Cuts after the last slash or backslash, so "keys/signer.pem" gives "signer.pem"; a name with
// neither comes back whole.
QString Bare(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

// "Snapshot": the picture of the page's display saved as a JPEG file that
// carries a signed audit trail built from the recording's own. Reading the
// recording's trail, and later encoding, signing and writing, run off the
// GUI thread; the window never waits for a file.
void TakeSnapshot(CMainFrame* owner, const std::shared_ptr<SEvidenceDialogs>& dialogs)
{
    const SEvidenceDialogs& ui = *dialogs;
    CPlayerWnd* player = owner->DisplayFrame().FindPlayer(owner->PageDisplay());
    if (player == nullptr || owner->Proxy() == nullptr)
        return;
    const PlaybackStatus status = player->GetPlaybackStatus();
    const std::string path = ui.askSnapshotPath(owner);
    if (path.empty())
        return;
    // Shared by the two halves of the job: `read` fills it on the worker, `take` empties it on the
    // GUI thread. It needs no lock because `take` starts only after `read` has ended, and the
    // shared pointer keeps it alive after this function returns.
    struct Found
    {
        SSnapshotTrailInput input;
        // Stays null when the recording has no audit data; `take` reads that as the cue to ask the
        // operator.
        std::unique_ptr<XAuditTrail> trail;
    };
    auto found = std::make_shared<Found>();
    found->input.snapshotPath = path;
    found->input.recordingPath = player->FileName();
    found->input.shownTime = status.received.current_ut;
    found->input.applicationName = CBrandManager::Instance().GetAppName();
    // Copied as a number, so that the later half need not touch the player, which may be gone by
    // then.
    const int32_t displayId = player->DisplayId();
    // Turns null when the window is destroyed while the job still waits or runs.
    QPointer<CMainFrame> frame(owner);
    // Runs on the file worker and therefore touches nothing but `found`: no widget, no proxy, no
    // dialog.
    auto read = [found]
    {
        CAuditTrailReader reader(&ReadMatroskaTrail);
        CXAuditDataWrapper* data = nullptr;
        if (reader.GetAuditData(found->input.recordingPath, data) != CAuditTrailReader::Found ||
            data == nullptr)
            return;
        found->trail = std::make_unique<XAuditTrail>();
        // Wall-clock time in Unix seconds, taken when the trail is built; shownTime is the
        // position within the recording.
        found->input.now = static_cast<int64_t>(std::time(nullptr));
        BuildSnapshotTrail(*data, found->input, *found->trail);
    };
    auto take = [found, frame, displayId, dialogs]
    {
        // Checked a second time because window and receiver may have gone while the trail was
        // being read.
        if (frame.isNull() || frame->Proxy() == nullptr)
            return;
        // The question can be put only here, on the GUI thread, once the reading has shown that
        // there is no trail. Cancel ends the command before anything is queued.
        if (!found->trail && !dialogs->confirmWithoutTrail(frame))
            return;
        std::vector<std::unique_ptr<CRxCmdBase>> commands;
        // The trail's ownership moves into the command; it is null when the operator agreed to go
        // without one. The command also gets the job runner and the writer, so that its own file
        // work stays off the GUI thread.
        commands.push_back(std::make_unique<CRxGetSnapshot>(
            frame->Proxy(), displayId, found->input.snapshotPath, std::move(found->trail), dialogs->signing(),
            dialogs->runFileJob, dialogs->writeSnapshot));
        frame->Proxy()->Queue(std::move(commands));
    };
    ui.runFileJob(std::move(read), std::move(take));
}

// What became of a snapshot, for the operator: a snapshot is never called
// signed unless it is, and one that was not saved names its file.
void ReportSnapshot(CMainFrame* owner, const SEvidenceDialogs& ui, const SnapshotSavedEvent& saved)
{
    // Three endings: not saved gives a warning box with the reason; signed, or knowingly without a
    // trail, gives a status-bar line; a trail that was wanted but is not signed gives a warning
    // box.
    const SSnapshotResult& result = saved.Result();
    const QString file = QString::fromStdString(saved.Path());
    if (!result.saved)
    {
        ui.tell(owner, Tr("Snapshot"),
                Tr("The snapshot could not be saved to %1.").arg(file) + QLatin1Char('\n') +
                    Tr(result.problem.c_str()),
                EvidenceIcon::Warning);
        return;
    }
    // Needs no click from the operator, so the message just stays in the status bar for 10
    // seconds.
    if (!saved.WithTrail() || result.IsSigned())
    {
        // An unsigned result gets here only if no trail was asked for, so the second text is true
        // whenever it is chosen.
        owner->statusBar()->showMessage(
            file + QLatin1String(" - ") +
                Tr(result.IsSigned() ? "Snapshot saved and signed." : "Snapshot saved without audit trail."),
            10000);
        return;
    }
    // From here on a trail was asked for and the file exists, but it has no signature. The text
    // says whether at least the trail got in.
    QString text;
    if (result.HasTrail())
        text = Tr("The snapshot %1 was saved UNSIGNED. It carries its audit trail (who took it, when, from "
                  "which "
                  "recording), but no signature: nobody can show that the picture is unchanged.")
                   .arg(file);
    else
        text = Tr("The snapshot %1 was saved UNSIGNED and without its audit trail.").arg(file);
    text += QLatin1String("\n\n");
    // A signing error leads to the set-up instructions; with AuditOk the cause lies elsewhere and
    // the result's own problem text is shown.
    if (result.signingError != AuditOk)
        text += SigningSetupText(ui.signing(), result.signingError);
    else
        text += Tr(result.problem.c_str());
    ui.tell(owner, Tr("Snapshot"), text, EvidenceIcon::Warning);
}

// Only queues the request. The picture comes back later in a PrintSnapshotEvent, whose handler
// does the printing, and `ask` travels with it to choose between the print dialog and the default
// printer.
void QueuePrint(CMainFrame* owner, bool ask)
{
    CPlayerWnd* player = owner->DisplayFrame().FindPlayer(owner->PageDisplay());
    CPemoReceiverProxy* proxy = owner->Proxy();
    if (player == nullptr || proxy == nullptr)
        return;
    const PlaybackStatus status = player->GetPlaybackStatus();
    // The caption: the status text if there is one, else the recording's file name.
    const std::string name = status.statusText.empty() ? player->FileName() : status.statusText;
    std::vector<std::unique_ptr<CRxCmdBase>> commands;
    commands.push_back(
        std::make_unique<CPrintSnapshot>(proxy, player->DisplayId(), name, status.received.current_ut, ask));
    proxy->Queue(std::move(commands));
}

// The pass phrase of the signing key, handed to the library only through
// the callback.
int FragmentPassPhrase(char* buffer, int size, int, void* user)
{
    // `user` is the SSigningMaterial that SaveSelection put into pass_phrase_user; any other
    // pointer there would break this cast.
    return CopyPassPhrase(static_cast<const SSigningMaterial*>(user)->passPhrase, buffer, size);
}

// "Save selection as...": the marked range of the page's recording as a
// new, signed (and optionally encrypted) recording file. The signing
// material was read on the file worker before the dialogs.
void SaveSelection(CMainFrame* owner, const SEvidenceDialogs& ui, SSigningMaterial& material)
{
    // Works on the playback page's own display, since the marks belong to that page. Without a
    // page the player stays null and the command ends below.
    CPlayerCtrlDlg* page = owner->PlaybackPage();
    CPlayerWnd* player = page ? owner->DisplayFrame().FindPlayer(page->DisplayId()) : nullptr;
    CPemoReceiverProxy* proxy = owner->Proxy();
    if (player == nullptr || proxy == nullptr)
        return;
    const QString caption = Tr("File fragment export");
    if (player->ConnectionState() != ConnectionRecording)
    {
        ui.tell(owner, caption, Tr("Only single file mode is supported."), EvidenceIcon::Information);
        return;
    }
    const PlaybackStatus status = player->GetPlaybackStatus();
    // Declared outside the loop so that the entries survive a mismatch: the dialog opens again
    // with what was typed instead of empty fields.
    QString password, confirmation;
    bool encrypt = false;
    for (;;)
    {
        if (!ui.askFragmentParams(owner, password, confirmation, encrypt))
            return;
        // Without encryption the two passwords do not matter, so differing leftovers in the fields
        // do not hold up the export.
        if (!encrypt || password == confirmation)
            break;
        ui.tell(owner, caption, Tr("Password and password confirmation do not match. Please re-enter."),
                EvidenceIcon::None);
    }
    QString extension;
    // The source's kind decides the fragment's format, and the operator cannot change it. Kinds 1
    // and 2 give "rec", 4 and 7 give "mkv"; any other is refused before a file name is asked for.
    // The choice also picks the wording of the final message.
    switch (status.info.file_kind)
    {
    case 1:
    case 2:
        extension = QStringLiteral("rec");
        break;
    case 4:
    case 7:
        extension = QStringLiteral("mkv");
        break;
    default:
        ui.tell(owner, caption, Tr("File format is not supported."), EvidenceIcon::Information);
        return;
    }
    const std::string output = ui.askFragmentPath(owner, extension);
    if (output.empty())
        return;

    const std::string inputText = status.statusText.empty() ? player->FileName() : status.statusText;
    // The job below holds bare pointers into these strings, so they must stay alive and unchanged
    // until the dialog has finished.
    const std::u16string input = Utf8ToUtf16(inputText);
    const CSecret inputSecret = owner->DisplayFrame().RecordingPassword(*player);
    // Not const, unlike its neighbours, because it is overwritten after the extraction.
    std::u16string inputPassword = Utf8ToUtf16(inputSecret.View());
    const std::u16string outputName = Utf8ToUtf16(output);
    const std::u16string outputPassword = password.toStdU16String();
    const int64_t markA = page->MarkA();
    const int64_t markB = page->MarkB();
    FragmentJob job{};
    job.input_name = input.c_str();
    // Null tells the engine that there is no password; likewise for the output when encryption is
    // off.
    job.input_password = inputSecret.Empty() ? nullptr : inputPassword.c_str();
    job.output_name = outputName.c_str();
    job.output_password = encrypt ? outputPassword.c_str() : nullptr;
    // The marks may have been set in either order: with A at 500 and B at 200 the job runs from
    // 200 to 500.
    job.start = UnixTimeToFileTime(std::min(markA, markB));
    job.end = UnixTimeToFileTime(std::max(markA, markB));
    job.certificate_pem = material.certificatePem.c_str();
    job.key_pem = material.privateKeyPem.c_str();
    job.pass_phrase_cb = &FragmentPassPhrase;
    // Borrowed, not copied. The caller's shared pointer to the material outlives this call and
    // with it the extraction.
    job.pass_phrase_user = &material;

    CPemoReceiver* receiver = proxy->GetReceiver();
    // Left empty when there is no receiver; the dialog is opened all the same and supplies the
    // result code.
    CExtractFileDlg::Runner runner;
    // Captures the job by reference. That holds because the dialog is declared after the job, so
    // it and its runner are destroyed first.
    if (receiver != nullptr)
        runner = [receiver, &job](CExtractFileDlg::Progress progress, void* context) {
            return receiver->ExtractFileEx(&job, progress, context);
        };
    CExtractFileDlg dialog(page, std::move(runner), &Tr);
    dialog.exec();
    // Overwrites the source password's copy as soon as the extraction no longer needs it. The size
    // is in bytes, two for each UTF-16 unit.
    WipeBytes(inputPassword.data(), inputPassword.size() * sizeof(char16_t));
    const int32_t code = dialog.ResultCode();
    // Code 0 is plain success and 9 a finished but unverified fragment, hence the warning icon;
    // any other code counts as an error.
    ui.tell(owner, Tr("Video extracting"), ExtractionMessage(code, extension == QLatin1String("rec")),
            code == 0                    ? EvidenceIcon::Information
            : code == kExtractUnverified ? EvidenceIcon::Warning
                                         : EvidenceIcon::Error);
}

} // namespace

// Takes the engine's added codes first and leaves the rest to ExtractionResultText, which knows
// only 0 to 8.
QString ExtractionMessage(int32_t code, bool recImage)
{
    if (code == kExtractUnverified)
        return Tr(
            recImage
                ? "Extraction finished, but the source recording has no integrity seal, so it could not be "
                  "verified. The fragment is written without a seal either, so that it cannot pass for "
                  "verified evidence."
                : "Extraction finished, but the source recording has no signature, so it could not be "
                  "verified. The fragment's audit trail records that its source was not verified.");
    if (code == kExtractSourceChanged)
        return Tr(
            "Extraction refused: the source recording fails its integrity check (its content does not match "
            "its integrity seal). Nothing was written.");
    // The stage is packed into the code, with room for 100 of them: 103 is a signature failure at
    // stage 3, while 200 falls outside and gets no text.
    if (code >= kExtractSignatureFailed && code < kExtractSignatureFailed + 100)
        return Tr("Extraction refused: the source recording fails its signature check (last verification "
                  "stage: %1). Nothing was written.")
            .arg(Tr(CFileIntegrityCheck::StageName(code - kExtractSignatureFailed)));
    return Tr(ExtractionResultText(code));
}

const char* ExtractionResultText(int32_t code)
{
    // The code is the index, so the order must follow the engine's: 2 is the incorrect password, 5
    // the time range. A tenth text would belong to code 9, which ExtractionMessage handles before
    // it gets here.
    static const char* const kTexts[] = {
        "Extraction finished successfully.",
        "Extraction failed: internal error occurred.",
        "Extraction failed: incorrect password.",
        "Extraction failed: invalid input file.",
        "Extraction failed: invalid output file.",
        "Extraction failed: time range is out of scope.",
        "Extraction failed: user interrupt.",
        "Extraction failed: write error.",
        "Extraction failed: video format not supported.",
    };
    return code >= 0 && code < static_cast<int32_t>(std::size(kTexts)) ? kTexts[code] : "";
}

QString SigningSetupText(const CSigningSettings& settings, int code)
{
    // The error itself comes first, then the remedy for an exposed key if that is the error, then
    // the list of files.
    QString text = Tr(AuditErrorText(code)) + QLatin1Char('.');
    if (code == AuditErrorKeyExposed)
        text += QLatin1Char(' ') +
                Tr("Restrict it with: chmod 600 \"%1\"").arg(QString::fromStdString(settings.privateKeyFile));
    // The folder shown is that of the certificate: "/home/op/keys/signer.pem" gives
    // "/home/op/keys", and a bare file name gives ".".
    const size_t slash = settings.certificateFile.find_last_of('/');
    const QString folder = QString::fromStdString(
        slash == std::string::npos ? std::string(".") : settings.certificateFile.substr(0, slash));
    // The five values go into one arg() call, which fills the places in a single pass. Chained
    // calls would take a "%2" inside a path for a place to fill.
    text +=
        QLatin1String("\n\n") +
        Tr("Signing needs, in the folder %1:\n"
           "- %2, the signer's certificate (PEM);\n"
           "- %3, its RSA private key (PEM, encrypted), readable only by you (chmod 600);\n"
           "- %4, the key's pass phrase on its first line; it is moved into your protected store %5 on first "
           "use.\n"
           "See \"Set up signing\" in the README.")
            .arg(folder, Bare(settings.certificateFile), Bare(settings.privateKeyFile),
                 Bare(settings.passPhraseFile.empty() ? std::string("snapshot_signer.pass")
                                                      : settings.passPhraseFile),
                 QString::fromStdString(settings.passPhraseStore));
    return text;
}

// Leaves runFileJob and writeSnapshot empty: the first needs the window's worker and is filled in
// by InstallEvidenceCommands, the second falls back to WriteSnapshot.
SEvidenceDialogs DefaultEvidenceDialogs()
{
    SEvidenceDialogs ui;
    // The dialog itself asks before an existing file is replaced, so TakeSnapshot does not ask
    // again.
    ui.askSnapshotPath = [](QWidget* parent) {
        ZORERODIDAZI::CCustomFileDlg dialog(false, QString(), QString(),
                                            ZORERODIDAZI::CCustomFileDlg::kOverwritePrompt |
                                                ZORERODIDAZI::CCustomFileDlg::kHideReadOnly,
                                            QStringLiteral("JPEG Files (*.jpg)|*.jpg||"), parent);
        if (dialog.DoModalEx() != ZORERODIDAZI::CCustomFileDlg::kIdOk)
            return std::string();
        return dialog.GetSelectedPath().toStdString();
    };
    // Only OK counts as consent; closing the box is the same as Cancel.
    ui.confirmWithoutTrail = [](QWidget* parent) {
        return QMessageBox::question(parent, QGuiApplication::applicationDisplayName(),
                                     QStringLiteral("No audit trail found in recording. No audit trail will be "
                                                    "generated."),
                                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    // PrintImage takes the opposite flag, hence the negation.
    ui.print = [](QWidget* parent, const QImage& image, const QString& caption, bool ask) {
        PrintImage(parent, image, caption, !ask, &Tr);
    };
    ui.tell = [](QWidget* parent, const QString& caption, const QString& text, EvidenceIcon icon)
    {
        // Indexed by EvidenceIcon, so both must keep the same order: None, Information, Warning,
        // Error. A new icon needs its entry here too.
        static constexpr QMessageBox::Icon kIcons[] = {QMessageBox::NoIcon, QMessageBox::Information,
                                                       QMessageBox::Warning, QMessageBox::Critical};
        QMessageBox box(kIcons[static_cast<int>(icon)], caption, text, QMessageBox::Ok, parent);
        box.exec();
    };
    // Asked anew at each use, not once at installation.
    ui.signing = [] { return CSigningSettings::Defaults(); };
    ui.askFragmentParams = [](QWidget* parent, QString& password, QString& confirmation, bool& encrypt) {
        CExportParamDlg dialog(parent, &Tr);
        // Starts from the caller's values and writes them back only after OK, so a cancelled
        // dialog leaves them as they were.
        dialog.SetValues(password, confirmation, encrypt);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        password = dialog.Password();
        confirmation = dialog.Confirmation();
        encrypt = dialog.Encrypt();
        return true;
    };
    ui.askFragmentPath = [](QWidget* parent, const QString& extension) {
        // `extension` fills both places in the filter: "rec" gives "*.rec|*.rec|All files|*.*||".
        ZORERODIDAZI::CCustomFileDlg dialog(false, extension, QString(),
                                            ZORERODIDAZI::CCustomFileDlg::kOverwritePrompt |
                                                ZORERODIDAZI::CCustomFileDlg::kHideReadOnly,
                                            QStringLiteral("*.%1|*.%1|All files|*.*||").arg(extension), parent);
        if (dialog.DoModalEx() != ZORERODIDAZI::CCustomFileDlg::kIdOk)
            return std::string();
        return dialog.GetSelectedPath().toStdString();
    };
    return ui;
}

void InstallEvidenceCommands(CMainFrame& frame, SEvidenceDialogs dialogs)
{
    // The trail handler captures this shared pointer by value, and so keeps the reader alive.
    std::shared_ptr<CAuditTrailReader> reader = frame.AuditReader();
    CMainFrame* owner = &frame;
    // Must be filled in before the dialogs move into the shared copy below, from which the
    // handlers take it.
    if (!dialogs.runFileJob)
        dialogs.runFileJob = [owner](std::function<void()> work, std::function<void()> done)
        {
            // Without a worker neither the work nor its ending runs, and the command simply ends.
            if (CListingWorker* worker = owner->FileWorker())
                worker->Queue(
                    [work = std::move(work), done = std::move(done)](const CListingWorker::Context& context)
                    {
                        work();
                        // Posted only after the work has returned; this order lets the two halves
                        // share data without a lock.
                        context.Post(done);
                    });
        };
    // One copy for the handlers and for jobs still under way, which thus keep it alive even if the
    // handlers are replaced meanwhile.
    auto ui = std::make_shared<SEvidenceDialogs>(std::move(dialogs));
    frame.SetCommandHandler(ID_SNAPSHOT, [owner, ui] { TakeSnapshot(owner, ui); });
    frame.SetCommandHandler(ID_PRINTSHOT, [owner] { QueuePrint(owner, true); });
    frame.SetCommandHandler(ID_PRINTSHOT_NOW, [owner] { QueuePrint(owner, false); });
    // The only handler that hangs on the playback page and not on the frame; it is left out when
    // there is no page.
    if (CPlayerCtrlDlg* page = frame.PlaybackPage())
        page->SetSaveSelectionHandler(
            [owner, ui]
            {
                // No fragment is written without the key: say so before the
                // operator fills in both fragment dialogs.
                // The material is read here too, so the window never reads
                // a key file; an unsigned fragment would pass for evidence
                // it is not.
                auto code = std::make_shared<int>(AuditOk);
                // Code and material are filled on the worker and read in the ending, after this
                // handler has long returned, so both halves share ownership.
                auto material = std::make_shared<SSigningMaterial>();
                const CSigningSettings settings = ui->signing();
                QPointer<CMainFrame> frame(owner);
                ui->runFileJob(
                    [code, material, settings]
                    {
                        *code = CheckSigningSetup(settings);
                        // The key is loaded only if the set-up passes its check. Either step's
                        // error ends up in the same code, so the ending has one value to test.
                        if (*code == AuditOk)
                            *code = LoadSigningMaterial(settings, *material);
                    },
                    [code, material, settings, frame, ui]
                    {
                        if (frame.isNull())
                            return;
                        if (*code != AuditOk)
                            ui->tell(frame, Tr("Signing is not set up"), SigningSetupText(settings, *code),
                                     EvidenceIcon::Warning);
                        else
                            SaveSelection(frame, *ui, *material);
                    });
            });
    frame.SetEventHandler(SnapshotSavedEvent::Type(), [owner, ui](QEvent& event) {
        // The handler is registered under this event's own type, which is what makes the downcast
        // hold.
        ReportSnapshot(owner, *ui, static_cast<SnapshotSavedEvent&>(event));
    });
    frame.SetEventHandler(PrintSnapshotEvent::Type(), [owner, ui](QEvent& event) {
        const auto& print = static_cast<PrintSnapshotEvent&>(event);
        ui->print(owner, print.Image(), print.Caption(), print.AskForPrinter());
    });
    // This and the next two commands act on the active player, whereas Snapshot and Printshot take
    // the page's display.
    frame.SetCommandHandler(ID_SHOW_AUDIT_TRAIL, [owner, reader] {
        CPlayerWnd* player = owner->DisplayFrame().GetActivePlayer();
        if (!player || player->FileName().empty())
            return;
        CDAuditTrail dialog(owner, player->FileName(), *reader, Translate);
        dialog.exec();
    });
    frame.SetCommandHandler(ID_SHOW_CERTIFICATE, [owner, ui] {
        CPlayerWnd* player = owner->DisplayFrame().GetActivePlayer();
        if (!player || player->FileName().empty())
            return;
        CCertificateDlg dialog(owner, player->FileName(), ui->signing().TrustedLocation(), Translate);
        dialog.exec();
    });
    frame.SetCommandHandler(ID_VERIFY_INTEGRITY, [owner, ui] {
        CPlayerWnd* player = owner->DisplayFrame().GetActivePlayer();
        if (!player || player->FileName().empty())
            return;
        // A password already known for the recording is offered first; the callback lets the
        // dialog ask the operator for one.
        const CSecret known = owner->DisplayFrame().RecordingPassword(*player);
        CFileIntegrityCheckDlg dialog(
            owner, player->FileName(), known.View(),
            [owner](const std::string& file, CSecret& password) {
                return PasswordPrompts::AskPassword(owner, file, password);
            },
            Translate);
        // Has to be set before exec(), during which the check runs.
        dialog.SetTrustedLocation(ui->signing().TrustedLocation());
        dialog.exec();
        const QString caption = QString::fromStdString(Translate("Integrity verification"));
        const QString text = QString::fromStdString(CFileIntegrityCheckDlg::ResultText(
            dialog.Succeeded(), dialog.GetStage(), Translate, dialog.SignerTrusted(), dialog.GetVerdict()));
        // The information icon needs both: a check that succeeded and a trusted signer. An intact
        // file from an unknown signer still shows a warning.
        ui->tell(owner, caption, text,
                 dialog.Succeeded() && dialog.SignerTrusted() ? EvidenceIcon::Information : EvidenceIcon::Warning);
    });
}
