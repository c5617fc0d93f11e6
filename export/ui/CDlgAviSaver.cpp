// The AVI and MPEG export dialog.
#include "export/ui/CDlgAviSaver.h"

#include "controls/CFileDialog.h"
#include "media/StreamFrame.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// QProgressBar counts in int while the job reports 64-bit totals, so progress is scaled to this
// fixed number of steps and the bar runs from 0 to 9999.
constexpr int kProgressSteps = 10000;
constexpr int kStopWaitMs = 3000;
} // namespace

CDlgAviSaver::CDlgAviSaver(bool rawMpeg, int64_t start, int64_t end, bool fixedFrameRate, QWidget* parent,
                           Translate translate, AviExportOptions options)
    : QDialog(parent), m_translate(std::move(translate)), m_options(options), m_rawMpeg(rawMpeg), m_start(start),
      m_end(end)
{
    // The two separate parameters win over whatever the passed options hold in the same fields.
    m_options.m_rawMpeg = rawMpeg;
    m_options.m_fixedFrameRate = fixedFrameRate;
    setWindowTitle(Tr("Video exporting"));
    auto* layout = new QVBoxLayout(this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, kProgressSteps - 1);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setMinimumWidth(320);
    layout->addWidget(m_progress);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgAviSaver::reject);
    layout->addWidget(buttons);
}

CDlgAviSaver::~CDlgAviSaver()
{
    // Cleared before Stop, so that the worker's next OnProgress call already returns false while
    // the thread is being stopped.
    m_continue = false;
    m_thread.Stop(nullptr, kStopWaitMs);
}

bool CDlgAviSaver::OpenSource(const std::string& path, std::string_view password)
{
    return m_job.OpenSource(path, password);
}

int CDlgAviSaver::ProgressPosition() const { return m_progress->value(); }

bool CDlgAviSaver::AskContinue(const char* first, const char* second)
{
    QString text = Tr(first) + "\n" + Tr(second) + "\n" + Tr("Continue anyway?");
    return QMessageBox::question(parentWidget(), Tr("Information"), text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

int CDlgAviSaver::DoModal()
{
    // These checks run before a target name is asked for; a kind of 0 or a question answered No
    // ends with 2 and the worker is not started.
    int32_t kind = m_job.GetCodecKind();
    if (kind == 0)
        return 2;
    if (m_rawMpeg && kind == CodecMpeg4 &&
        !AskContinue("This is mpeg4 compression.", "External viewer e.g. Media Player will not play exported raw mpeg."))
        return 2;
    if (m_rawMpeg && kind == CodecMpeg2 && !m_job.IsMpeg2FramePeriodValid() &&
        !AskContinue("This is mpeg2 compression with frame rate outside specification.",
                     "External viewer e.g. Media Player will not play exported mpeg with valid framerate."))
        return 2;
    const std::string extension = m_job.TargetExtension(m_rawMpeg);
    if (extension.empty())
    {
        if (m_rawMpeg)
            return 2;
        if (m_showMessages)
            QMessageBox::warning(parentWidget(), QString(),
                                 Tr("Recordings of this compression cannot be exported as AVI files; export them as "
                                    "MPEG files."));
        return 2;
    }
    // A name from SetTargetName or from an earlier run is kept, so the file dialog appears only
    // while there is none.
    if (m_target.isEmpty())
    {
        const QString ext = QString::fromStdString(extension);
        ZORERODIDAZI::CCustomFileDlg dialog(false, ext, QString(),
                                            ZORERODIDAZI::CCustomFileDlg::kOverwritePrompt |
                                                ZORERODIDAZI::CCustomFileDlg::kHideReadOnly,
                                            "*." + ext + "|*." + ext + "||", parentWidget());
        if (dialog.DoModalEx() != ZORERODIDAZI::CCustomFileDlg::kIdOk)
            return 2;
        m_target = dialog.GetSelectedPath();
    }
    m_error.clear();
    // Must be set before the thread starts: OnProgress returns this flag to the job, and an
    // earlier reject has left it false.
    m_continue = true;
    m_progress->setValue(0);
    if (m_thread.Start(this, &CDlgAviSaver::ThreadBody, "avi saver thread") != 0)
    {
        m_error = Tr("Unknown error");
        if (m_showMessages)
            QMessageBox::critical(parentWidget(), QString(), m_error);
        return 1;
    }
    // The worker may finish before this loop runs. Its closing request is queued, so it waits and
    // ends the loop as soon as exec delivers it.
    exec();
    // The worker has ended (reject stops it); its result is final.
    ExportMessage result;
    {
        std::scoped_lock lock(m_resultLock);
        result = m_result;
    }
    if (!result.empty())
    {
        QString text = Tr(result.m_text.c_str());
        if (text.contains("%s"))
        {
            // A path goes in as it is; an error text is translated too.
            const bool path = result.m_argument.rfind('/', 0) == 0;
            // An argument that starts with '/' counts as a path and stays untranslated; other
            // arguments go through Tr like the message itself.
            text.replace("%s", path ? QString::fromStdString(result.m_argument) : Tr(result.m_argument.c_str()));
        }
        m_error = text;
        if (m_showMessages)
            QMessageBox::warning(parentWidget(), QString(), m_error);
    }
    return 1;
}

int CDlgAviSaver::ThreadBody()
{
    ExportMessage result = m_job.Run(m_target.toStdString(), m_start, m_end, m_options, this);
    {
        std::scoped_lock lock(m_resultLock);
        m_result = result;
    }
    // Queued because reject stops this very thread: called directly from here, it would have the
    // worker wait for its own end. The result is stored first, so DoModal finds it once exec
    // returns.
    QMetaObject::invokeMethod(this, [this] { reject(); }, Qt::QueuedConnection);
    return 0;
}

bool CDlgAviSaver::OnProgress(uint64_t total, uint64_t done)
{
    if (total > 0)
    {
        // 500 of 2000 give 2500. When done equals total the result is 10000, one past the bar's
        // range, and the clamp makes it 9999. A total of 0 is left out to avoid the division.
        int position = int(double(done) * kProgressSteps / double(total));
        position = std::clamp(position, 0, kProgressSteps - 1);
        // Widgets may only be touched on the GUI thread, so the worker posts the new value to the
        // bar instead of setting it.
        QMetaObject::invokeMethod(m_progress, [bar = m_progress, position] { bar->setValue(position); },
                                  Qt::QueuedConnection);
    }
    return m_continue;
}

void CDlgAviSaver::reject()
{
    // Reached from Cancel, from Escape and from the worker's queued request. The thread is stopped
    // before QDialog::reject ends exec, because DoModal reads the result right after that.
    m_continue = false;
    m_thread.Stop(nullptr, kStopWaitMs);
    QDialog::reject();
}
