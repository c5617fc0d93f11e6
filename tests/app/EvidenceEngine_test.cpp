// The main window's snapshot and print commands against the real receiver
// library: a ".rec" image made at test time plays; "Snapshot" saves the
// shown picture as JPEG (read back by ffprobe and exiftool) with a signed
// trail naming the login user when the recording has audit data, asks
// first when it has none, and tells the operator when the key material is
// missing; "Printshot" and "Printshot now!" hand the picture and its
// caption to the printing with the right printer choice.
#include "app/CMainFrame.h"

#include "app/CListingWorker.h"
#include "app/CShellNotifier.h"
#include "app/EvidenceCommands.h"
#include "app/MainFrameCommands.h"
#include "audit/ui/FileIntegrityCheck.h"
#include "base/LCTime.h"
#include "controls/CTimeSlider.h"
#include "media/StreamFrame.h"
#include "playback/CPlayerCtrlDlg.h"
#include "audit/SnapshotTrail.h"
#include "audit/XAuditTrail.h"
#include "media/CMkvRecordingWriter.h"
#include "media/MkvTrackNumbers.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerWnd.h"
#include "playback/SnapshotWriter.h"
#include "tests/app/EngineWindow.h"
#include "tests/audit/AuditFixtures.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <future>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <functional>
#include <sstream>
#include <tuple>

namespace
{
class RecordingNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        messages.push_back(caption + ": " + text);
    }
    std::vector<std::string> messages;
};

struct SPrinted
{
    QImage image;
    QString caption;
    bool ask = false;
};

class EvidenceEngineTest : public ::testing::Test
{
protected:
    // Opening a recording moves the current directory to its folder.
    void TearDown() override
    {
        frame.reset();
        QDir::setCurrent(m_cwd);
    }

    void SetUp() override
    {
        m_cwd = QDir::currentPath();
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "exiftool", "sqlite3", "openssl");
        ASSERT_TRUE(AuditKeys().ok);
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 100, 25, stream));
        RecImageSpec image;
        image.m_options.m_name = "gate";
        image.m_options.m_description = "gate";
        image.m_options.m_payloadKiB = 2;
        // Audit data two folders up, as the recorders keep it.
        std::filesystem::create_directories(dir.File("site/cam1/day"));
        rec = dir.File("site/cam1/day/gate.rec");
        ASSERT_TRUE(WriteRecImage(rec, image, stream));
        plain = dir.File("plain.rec");
        ASSERT_TRUE(WriteRecImage(plain, image, stream));
        MakeAuditDatabase(dir.File("site/ActivityLog.dat"), AuditFileRow(1, "cam1\\day\\gate.rec"));

        signing.certificateFile = AuditKeys().signerCert;
        signing.privateKeyFile = AuditKeys().signerKey;
        signing.passPhraseFile = dir.File("phrase.txt");
        WriteFileText(signing.passPhraseFile, std::string(kPassPhrase) + "\n");
        signing.trustedCertificates = AuditKeys().caCert;
    }

    void Open(const std::string& recording)
    {
        SMainFrameOptions options = EngineWindowOptions(dir, &notifier, {recording});
        frame = std::make_unique<CMainFrame>(std::move(options));
        ASSERT_TRUE(frame->OnCreate());
        ASSERT_NE(frame->Proxy()->GetReceiver(), nullptr) << frame->Proxy()->GetLoadError();
        frame->resize(1000, 700);
        frame->show();
        SEvidenceDialogs ui = DefaultEvidenceDialogs();
        ui.askSnapshotPath = [this](QWidget*) { return target; };
        ui.confirmWithoutTrail = [this](QWidget*) {
            ++questions;
            return answer;
        };
        ui.print = [this](QWidget*, const QImage& image, const QString& caption, bool ask) {
            printed.push_back({image, caption, ask});
        };
        ui.tell = [this](QWidget*, const QString& caption, const QString& text, EvidenceIcon icon)
        {
            static const char* const kIcons[] = {"none ", "information ", "warning ", "error "};
            told.push_back(kIcons[static_cast<int>(icon)] + caption.toStdString() + ": " +
                           text.toStdString());
        };
        ui.signing = [this] { return signing; };
        ui.writeSnapshot = writeStandIn;
        ui.askFragmentParams = [this](QWidget*, QString& password, QString& confirmation, bool& encrypt) {
            if (params.empty())
                return false;
            seenParams.push_back({password, confirmation, encrypt});
            std::tie(password, confirmation, encrypt) = params.front();
            params.erase(params.begin());
            return true;
        };
        ui.askFragmentPath = [this](QWidget*, const QString& extension) {
            extensions.push_back(extension);
            return target;
        };
        InstallEvidenceCommands(*frame, ui);
        CPlayerWnd* player = frame->DisplayFrame().FindPlayer(1000);
        ASSERT_NE(player, nullptr);
        WaitUntil([&] { return player->PresentedCount() >= 3 && frame->PageDisplay() == 1000; });
        frame->UpdateCommandStates();
    }

    // Runs the event loop until `done`; a receiver message box ends the wait.
    void WaitUntil(const std::function<bool()>& done)
    {
        while (!done() && notifier.messages.empty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ASSERT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    }

    QString m_cwd;
    TempDir dir;
    RecordingNotifier notifier;
    std::unique_ptr<CMainFrame> frame;
    std::string rec, plain, target;
    CSigningSettings signing;
    bool answer = false;
    int questions = 0;
    std::vector<SPrinted> printed;
    using Params = std::tuple<QString, QString, bool>;
    std::vector<Params> params, seenParams;
    std::vector<QString> extensions;
    std::vector<std::string> told;
    SnapshotWriter writeStandIn;
};

std::string Probe(const std::string& path)
{
    return RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                      "-of csv=p=0 '" + path + "'");
}

std::string Comment(const std::string& path)
{
    return RunCommand("exiftool -ee -a -b -Comment '" + path + "'");
}

} // namespace

TEST_F(EvidenceEngineTest, CommandsAreEnabledWhileARecordingPlays)
{
    Open(rec);
    for (int id : {ID_SNAPSHOT, ID_PRINTSHOT, ID_PRINTSHOT_NOW, ID_SHOW_AUDIT_TRAIL, ID_SHOW_CERTIFICATE,
                   ID_VERIFY_INTEGRITY})
    {
        SCOPED_TRACE(id);
        ASSERT_NE(frame->Action(id), nullptr);
        EXPECT_TRUE(frame->Action(id)->isEnabled());
    }
}

TEST_F(EvidenceEngineTest, SnapshotOfARecordingWithAuditDataIsSignedByTheOperator)
{
    Open(rec);
    target = dir.File("shot.jpg");
    frame->statusBar()->clearMessage();
    frame->RunCommand(ID_SNAPSHOT);
    WaitUntil([&] { return !frame->statusBar()->currentMessage().isEmpty() || !told.empty(); });
    ASSERT_TRUE(told.empty()) << told.front();
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(Probe(target), "mjpeg,176,144\n");

    // The trail names the snapshot, the recording and the login user as
    // the one who took it (action 3).
    const std::string comment = Comment(target);
    const std::string user = RunCommand("id -un");
    ASSERT_FALSE(user.empty());
    EXPECT_NE(comment.find("<file_name>shot.jpg</file_name>"), std::string::npos) << comment;
    EXPECT_NE(comment.find("<origin_name>gate.rec</origin_name>"), std::string::npos) << comment;
    EXPECT_NE(comment.find("<action_type>Snapshot</action_type>"), std::string::npos) << comment;
    EXPECT_NE(comment.find(user.substr(0, user.size() - 1)), std::string::npos) << comment;

    SAuditVerification verification;
    XAuditTrail check;
    EXPECT_EQ(check.VerifyFile(target, signing.TrustedLocation(), verification), XAuditTrail::VerifyOk);
    EXPECT_EQ(verification.GetVerdict(), SAuditVerification::SignatureValidSignerTrusted);
    // Checked as the file's format describes it, with openssl alone.
    EXPECT_EQ(CheckSnapshotIndependently(target, dir), "intact");
}

// A signed Matroska recording that carries its own trail: the snapshot's
// trail is built from it, and the snapshot verifies with the program's
// check and with openssl alone.
TEST_F(EvidenceEngineTest, SnapshotOfASignedRecordingVerifiesWithOpenssl)
{
    const std::vector<uint8_t> jpeg = MakeJpeg(dir, 160, 120);
    ASSERT_FALSE(jpeg.empty());
    XAuditTrail source;
    XAuditFile& file = source.m_data.m_file;
    file.m_fileGuid.SetValue(NewRandomGuid());
    file.m_fileName.SetValue(L"dock.mkv");
    file.m_host.FillLocal();
    XAuditIdentity* camera = file.m_cameras.AddItem();
    camera->m_name.SetValue(L"Loading dock");
    camera->m_id.SetValue(12);
    file.m_videoInfo.m_videoCreated.SetValue(1700000000);
    file.m_videoInfo.m_videoBegin.SetValue(1700000000);
    file.m_videoInfo.m_materialEnd.SetValue(1700000060);
    file.m_videoInfo.m_user.m_name.SetValue(L"Recorder");
    XAuditAction* download = source.m_data.m_actions.AddItem();
    download->m_actionType.SetValue(XActionType::Download);
    download->m_actionTime.SetValue(1700000100);
    download->m_user.m_name.SetValue(L"Clerk");
    download->m_host.FillLocal();
    source.UpdateChecksum(false);

    SSigningMaterial signer;
    signer.certificatePem = AuditKeys().signerCertPem;
    signer.privateKeyPem = AuditKeys().signerKeyPem;
    signer.passPhrase.Assign(kPassPhrase);
    const std::string mkv = dir.File("dock.mkv");
    {
        CMkvRecordingWriter writer;
        SMkvRecordingHeader header;
        header.m_name = L"Dock";
        header.m_cameraName = L"Loading dock";
        header.m_cameraId = 12;
        header.m_startTime = kTestStart;
        SMkvTrack track;
        track.m_trackNumber = MakeMkvTrackNumber(CodecMjpeg, 0);
        track.m_width = 160;
        track.m_height = 120;
        track.m_framePeriodMs = 40;
        ASSERT_EQ(writer.Open(mkv, header, {track}, &signer, source.ToUtf8Document()), 0);
        for (int i = 0; i < 75; ++i)
        {
            StreamFrame frame;
            frame.m_data = const_cast<uint8_t*>(jpeg.data());
            frame.m_length = static_cast<uint32_t>(jpeg.size());
            frame.m_trackNumber = track.m_trackNumber;
            frame.m_time = kTestStart + static_cast<int64_t>(i) * 400000;
            frame.m_frameKind = FrameKey;
            ASSERT_EQ(writer.WriteFrame(frame), 0);
        }
        ASSERT_EQ(writer.Close(), 0);
    }

    Open(mkv);
    target = dir.File("dock.jpg");
    frame->statusBar()->clearMessage();
    frame->RunCommand(ID_SNAPSHOT);
    WaitUntil([&] { return !frame->statusBar()->currentMessage().isEmpty() || !told.empty(); });
    ASSERT_TRUE(told.empty()) << told.front();
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(Probe(target), "mjpeg,160,120\n");
    const std::string comment = Comment(target);
    EXPECT_NE(comment.find("<origin_name>dock.mkv</origin_name>"), std::string::npos) << comment;
    EXPECT_NE(comment.find("<name>Loading dock</name>"), std::string::npos) << comment;
    EXPECT_EQ(CheckSnapshotIndependently(target, dir), "intact");
    SAuditVerification verification;
    XAuditTrail check;
    EXPECT_EQ(check.VerifyFile(target, signing.TrustedLocation(), verification), XAuditTrail::VerifyOk);
}

// The window never waits for a file: the picture is written and signed on
// the main window's file worker, not on the GUI thread.
TEST_F(EvidenceEngineTest, SnapshotIsWrittenAndSignedOffTheGuiThread)
{
    std::vector<std::thread::id> writers;
    writeStandIn = [&writers](const uint8_t* dib, size_t size, const std::string& path, XAuditTrail* trail,
                              const CSigningSettings& signing) {
        writers.push_back(std::this_thread::get_id());
        return WriteSnapshot(dib, size, path, trail, signing);
    };
    Open(rec);
    target = dir.File("worker.jpg");
    frame->statusBar()->clearMessage();
    frame->RunCommand(ID_SNAPSHOT);
    // The command returned without the file: nothing was written on the
    // GUI thread.
    EXPECT_TRUE(writers.empty());
    WaitUntil([&] { return !frame->statusBar()->currentMessage().isEmpty() || !told.empty(); });
    ASSERT_TRUE(told.empty()) << told.front();
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_NE(writers[0], std::this_thread::get_id());
    EXPECT_EQ(CheckSnapshotIndependently(target, dir), "intact");
}

// Without a signing key the snapshot still carries its trail, with empty
// signature fields: who took it, when and from what stay on record. The
// operator is told it is unsigned and what the signing set-up lacks.
TEST_F(EvidenceEngineTest, MissingKeyMaterialIsToldAndTheSnapshotKeepsItsTrailUnsigned)
{
    Open(rec);
    signing.privateKeyFile = dir.File("no such key.pem");
    target = dir.File("unsigned.jpg");
    frame->statusBar()->clearMessage();
    frame->RunCommand(ID_SNAPSHOT);
    WaitUntil([&] { return !frame->statusBar()->currentMessage().isEmpty() || !told.empty(); });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("warning Snapshot: The snapshot " + target + " was saved UNSIGNED. It carries its audit trail"),
              std::string::npos)
        << told[0];
    EXPECT_NE(told[0].find("Cannot read the signing key"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("no such key.pem"), std::string::npos) << told[0];
    EXPECT_EQ(Probe(target), "mjpeg,176,144\n");
    const std::string comment = Comment(target);
    EXPECT_NE(comment.find("<origin_name>gate.rec</origin_name>"), std::string::npos) << comment;
    EXPECT_NE(comment.find("<action_type>Snapshot</action_type>"), std::string::npos) << comment;
    EXPECT_EQ(CheckSnapshotIndependently(target, dir), "unsigned");
    SAuditVerification verification;
    XAuditTrail check;
    EXPECT_EQ(check.VerifyFile(target, signing.TrustedLocation(), verification), XAuditTrail::VerifyNoCertificate);
}

TEST_F(EvidenceEngineTest, WithoutAuditDataTheOperatorIsAskedFirst)
{
    Open(plain);
    struct Case
    {
        const char* name;
        bool answer;
        bool written;
    };
    const Case cases[] = {{"Cancel writes nothing", false, false}, {"OK writes an unsigned picture", true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        questions = 0;
        target = dir.File(std::string(c.name) + ".jpg");
        frame->statusBar()->clearMessage();
        frame->RunCommand(ID_SNAPSHOT);
        // The recording's trail is looked for off the GUI thread; the
        // question follows.
        WaitUntil([&] { return questions > 0; });
        EXPECT_EQ(questions, 1);
        if (c.written)
        {
            WaitUntil([&] { return !frame->statusBar()->currentMessage().isEmpty() || !told.empty(); });
            EXPECT_TRUE(told.empty());
            EXPECT_EQ(Probe(target), "mjpeg,176,144\n");
            EXPECT_EQ(Comment(target).find("<audit_trail>"), std::string::npos);
        }
        else
        {
            EXPECT_EQ(frame->Proxy()->QueuedCount(), 0u);
            EXPECT_FALSE(std::filesystem::exists(target));
        }
    }
}

TEST_F(EvidenceEngineTest, PrintshotAsksForThePrinterAndPrintshotNowDoesNot)
{
    Open(rec);
    frame->RunCommand(ID_PRINTSHOT);
    frame->RunCommand(ID_PRINTSHOT_NOW);
    WaitUntil([&] { return printed.size() == 2; });
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(printed[i].image.size(), QSize(176, 144));
        EXPECT_TRUE(printed[i].caption.startsWith(QStringLiteral("gate.rec ")) ||
                    printed[i].caption.contains(QStringLiteral("gate")))
            << printed[i].caption.toStdString();
    }
    EXPECT_TRUE(printed[0].ask);
    EXPECT_FALSE(printed[1].ask);
}

namespace
{

// The MD5 of each picture ffmpeg decodes, in order (the recorders' codec
// identifier is not ffmpeg's: the decoder is named).
std::vector<std::string> PictureDigests(const std::string& path)
{
    std::istringstream in(RunCommand("ffmpeg -v error -c:v mpeg4 -i '" + path + "' -map 0:v -f framemd5 - 2>/dev/null"));
    std::vector<std::string> digests;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            digests.push_back(line.substr(line.find_last_of(", ") + 1));
    return digests;
}

class Checked : public IntegrityCheckHost
{
public:
    void OnCheckProgress(int) override {}
    void OnPasswordNeeded(const std::string&) override {}
    void OnCheckFinished() override { finished.set_value(); }
    std::promise<void> finished;
};

} // namespace

// A range marked A to B on the playback page of a Matroska recording is
// saved as a signed fragment: picture for picture the source's pictures
// from the key picture before A on, covering A to B, and intact by the
// integrity check with the trusted signer.
TEST_F(EvidenceEngineTest, SaveSelectionWritesASignedFragmentOfTheRange)
{
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 250, 25, stream));
    const std::string mkv = dir.File("yard.mkv");
    ASSERT_TRUE(WriteMkvRecording(mkv, stream, CodecMpeg4));
    Open(mkv);
    CPlayerCtrlDlg* page = frame->PlaybackPage();
    ASSERT_NE(page, nullptr);
    QAction* save = page->MarkMenuAction(CPlayerCtrlDlg::ID_SAVE_SELECTION);
    ASSERT_NE(save, nullptr);

    // Marks 2 s and 5 s after the start, through the slider's selection.
    const int64_t begin = FileTimeToUnixTime(kTestStart);
    CTimeSlider* slider = page->PositionSlider();
    slider->SetSelStart(1);
    const int64_t base = page->MarkA() - 1;
    slider->SetSelStart(static_cast<int>(begin + 2 - base));
    slider->SetSelEnd(static_cast<int>(begin + 5 - base));
    ASSERT_EQ(page->MarkA(), begin + 2);
    ASSERT_EQ(page->MarkB(), begin + 5);

    // A mismatching confirmation first: the dialog comes back with what
    // was typed.
    params = {Params{"one", "two", true}, Params{"", "", false}};
    target = dir.File("fragment.mkv");
    told.clear();
    page->OnCommand(CPlayerCtrlDlg::ID_SAVE_SELECTION);
    WaitUntil([&] { return told.size() >= 2; });
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], "none File fragment export: Password and password confirmation do not match. "
                       "Please re-enter.");
    ASSERT_EQ(seenParams.size(), 2u);
    EXPECT_EQ(seenParams[1], (Params{"one", "two", true}));
    EXPECT_EQ(extensions, std::vector<QString>{"mkv"});
    // The recording carries no signature: the operator is warned that it
    // could not be verified.
    EXPECT_EQ(told[1],
              "warning Video extracting: Extraction finished, but the source recording has no signature, "
              "so it could not be verified. The fragment's audit trail records that its source was not "
              "verified.");

    const std::vector<std::string> source = PictureDigests(mkv);
    const std::vector<std::string> fragment = PictureDigests(target);
    ASSERT_EQ(source.size(), 250u);
    ASSERT_GE(fragment.size(), 3u * 25u);
    const auto at = std::search(source.begin(), source.end(), fragment.begin(), fragment.end());
    ASSERT_NE(at, source.end()) << "the fragment's pictures are not a run of the source's";
    const size_t first = static_cast<size_t>(at - source.begin());
    EXPECT_LE(first, 2u * 25u);
    EXPECT_GE(first + fragment.size(), 5u * 25u);
    EXPECT_EQ(first % 25, 0u) << "starts at a key picture";

    Checked host;
    CFileIntegrityCheck check(target, "", host);
    check.SetTrustedLocation(signing.TrustedLocation());
    check.Start();
    host.finished.get_future().wait();
    check.Stop();
    EXPECT_TRUE(check.Succeeded()) << CFileIntegrityCheck::StageName(check.GetStage());
    EXPECT_TRUE(check.SignerTrusted());
}

// Refusals before anything is written.
TEST_F(EvidenceEngineTest, SaveSelectionRefusals)
{
    Open(rec);
    CPlayerCtrlDlg* page = frame->PlaybackPage();
    CTimeSlider* slider = page->PositionSlider();
    slider->SetSelStart(1);
    slider->SetSelEnd(2);
    struct Case
    {
        const char* name;
        std::vector<Params> params;
        CSigningSettings signing;
        const char* told; // "" none
    };
    CSigningSettings noKey = signing;
    noKey.privateKeyFile = dir.File("missing.key");
    // Signing is checked before the operator is asked anything.
    const Case cases[] = {
        {"parameters cancelled", {}, signing, ""},
        {"no signing key", {Params{"", "", false}}, noKey,
         "warning Signing is not set up: Cannot read the signing key."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        params = c.params;
        signing = c.signing;
        told.clear();
        seenParams.clear();
        target = dir.File(std::string(c.name) + ".rec");
        page->OnCommand(CPlayerCtrlDlg::ID_SAVE_SELECTION);
        frame->FileWorker()->WaitIdle();
        QCoreApplication::processEvents();
        EXPECT_EQ(told.empty() ? std::string() : told.front().substr(0, std::string(c.told).size()), c.told);
        if (!std::string(c.told).empty())
        {
            EXPECT_NE(told.front().find("missing.key"), std::string::npos) << told.front();
            EXPECT_TRUE(seenParams.empty()) << "asked for parameters first";
        }
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    // Neither refusal got as far as asking for the file.
    EXPECT_TRUE(extensions.empty());
}
