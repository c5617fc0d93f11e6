// The main window's evidence commands on the shown recording: "Snapshot",
// "Printshot", "Printshot now!", "Show audit trail", "Show certificate" and
// "Verify file integrity".
#pragma once

#include "audit/CSigningSettings.h"
#include "playback/SnapshotCommands.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class CMainFrame;
class QImage;
class QWidget;

// The icon of a message box.
enum class EvidenceIcon
{
    None,
    Information,
    Warning,
    Error,
};

// What the commands ask of the operator and of the installation; tests
// replace the parts they drive.
struct SEvidenceDialogs
{
    // The snapshot's target file; "" when the operator cancelled.
    std::function<std::string(QWidget* parent)> askSnapshotPath;
    // The recording has no audit data: true to take the snapshot without.
    std::function<bool(QWidget* parent)> confirmWithoutTrail;
    // Prints the picture: with the print dialog when `ask`, else at once on
    // the default printer.
    std::function<void(QWidget* parent, const QImage& image, const QString& caption, bool ask)> print;
    // Tells the operator something, with the icon given.
    std::function<void(QWidget* parent, const QString& caption, const QString& text, EvidenceIcon icon)> tell;
    // Where the signing certificate, key and pass phrase are.
    std::function<CSigningSettings()> signing;
    // Runs file work (reading a recording's trail, checking the signing
    // set-up, writing and signing a snapshot) off the GUI thread, then its
    // ending on it. Empty: the main window's file worker.
    SnapshotJobRunner runFileJob;
    // Writes a snapshot file; empty: WriteSnapshot.
    SnapshotWriter writeSnapshot;

    // The fragment's parameters ("File export parameters"), starting from
    // the values given; false when cancelled.
    std::function<bool(QWidget* parent, QString& password, QString& confirmation, bool& encrypt)> askFragmentParams;
    // The fragment's file (save dialog; `extension` "rec" or "mkv"); "" when
    // cancelled.
    std::function<std::string(QWidget* parent, const QString& extension)> askFragmentPath;
};

// The dialogs and message boxes of the running program.
SEvidenceDialogs DefaultEvidenceDialogs();

// The text of an extraction result code 0 to 8 (caption "Video
// extracting"); "" for any other.
const char* ExtractionResultText(int32_t code);

// What the operator reads when signing is not set up (`code` an
// EAuditError): what went wrong, and which files go where.
QString SigningSetupText(const CSigningSettings& settings, int code);

// What the engine adds to those codes: the fragment was written from a
// source with no seal or signature to check; the source was refused as
// its seal does not match; the source was refused as its signature chain
// fails, plus the stage the check reached.
constexpr int32_t kExtractUnverified = 9;
constexpr int32_t kExtractSourceChanged = 10;
constexpr int32_t kExtractSignatureFailed = 100;

// The operator's message for a result code, translated; `recImage` for a
// ".rec" fragment.
QString ExtractionMessage(int32_t code, bool recImage);

// Registers the handlers with the frame (again: replaces them), the
// playback page's "Save selection as..." included; the audit-trail reader
// they share lives as long as the frame's handlers.
void InstallEvidenceCommands(CMainFrame& frame, SEvidenceDialogs dialogs = DefaultEvidenceDialogs());
