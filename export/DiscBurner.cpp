#include "export/DiscBurner.h"

#include "base/CLCLogger.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <libburn/libburn.h>

// libburn declares itself inside namespace burn when compiled as C++.
using namespace burn;

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Message kinds of the store.
constexpr int kKindError = 0;  // also appended to the error text
constexpr int kKindNotice = 1; // an error notice
constexpr int kKindInfo = 609;
constexpr int kKindPhase = 610;
constexpr int kKindFinished = 613;

std::mutex g_configLock;
std::vector<std::string> g_extraDrives;  // guarded by g_configLock
std::string g_imageTool = "genisoimage"; // guarded by g_configLock

bool LibburnReady()
{
    static const bool ready = []
    {
        if (burn_initialize() != 1)
            return false;
        // libburn keeps drives, messages and threads of its own until it
        // is finished: at the end of the process.
        std::atexit([] { burn_finish(); });
        // libburn's own messages stay in its queue instead of stderr.
        burn_msgs_set_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"),
                                 const_cast<char*>("libburn: "));
        return true;
    }();
    return ready;
}

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Title set (0 for VIDEO_TS), type (0 IFO, 1 VOB, 2 BUP) and part.
std::tuple<int, int, int> SortKey(const std::string& name)
{
    const std::string u = Upper(name);
    const std::string ext = u.substr(9);
    const int type = ext == "IFO" ? 0 : ext == "VOB" ? 1 : 2;
    if (u.compare(0, 8, "VIDEO_TS") == 0)
        return {0, type, 0};
    return {(u[4] - '0') * 10 + (u[5] - '0'), type, u[7] - '0'};
}
} // namespace

struct DiscBurner::Drive
{
    std::string name;
    std::string address; // empty: the ISO image file
};

const char* FileSystemName(int kind)
{
    switch (kind)
    {
    case 0:
        return "ISO 9660";
    case 1:
        return "UDF";
    case 2:
        return "Joliet";
    case 3:
        return "Joliet relaxed";
    case 4:
        return "UDF DVD-Video";
    case 5:
        return "Rockridge";
    default:
        return "Unknown";
    }
}

const char* UdfRevisionName(int revision)
{
    switch (revision)
    {
    case 0:
        return "Invalid";
    case 1:
        return "v1.02";
    case 2:
        return "v1.50";
    case 3:
        return "v2.00";
    case 4:
        return "v2.01";
    case 5:
        return "v2.50";
    default:
        return "Unknown";
    }
}

bool IsDvdVideoName(const std::string& name)
{
    if (name.size() != 12 || name[8] != '.')
        return false;
    const std::string u = Upper(name);
    const std::string ext = u.substr(9);
    if (ext != "IFO" && ext != "VOB" && ext != "BUP")
        return false;
    if (u.compare(0, 8, "VIDEO_TS") == 0)
        return true;
    if (u.compare(0, 4, "VTS_") != 0 || !std::isdigit(static_cast<unsigned char>(u[4])) ||
        !std::isdigit(static_cast<unsigned char>(u[5])) || u[6] != '_' ||
        !std::isdigit(static_cast<unsigned char>(u[7])))
        return false;
    const int set = (u[4] - '0') * 10 + (u[5] - '0');
    return set >= 1 && (u[7] == '0' || ext == "VOB");
}

bool CollectDvdVideoFiles(const std::string& folder, std::vector<std::string>& names, int64_t& totalSize,
                          std::string& problem)
{
    names.clear();
    totalSize = 0;
    problem.clear();
    std::error_code ec;
    const fs::path dir = fs::path(folder) / "VIDEO_TS";
    if (!fs::is_directory(dir, ec))
    {
        problem = dir.string();
        return false;
    }
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
    {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file(ec) || !IsDvdVideoName(name))
            continue;
        std::ifstream probe(e.path(), std::ios::binary);
        if (!probe)
        {
            AppLog().Log(LogLevel::Warning, "File cannot be read %s", e.path().c_str());
            problem = e.path().string();
            return false;
        }
        names.push_back(name);
        totalSize += static_cast<int64_t>(e.file_size(ec));
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return SortKey(a) < SortKey(b); });
    for (const char* required :
         {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.BUP", "VTS_01_1.VOB"})
    {
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& n) { return Upper(n) == required; }))
        {
            problem = required;
            return false;
        }
    }
    return true;
}

DiscBurner::DiscBurner() = default;
DiscBurner::~DiscBurner() = default;

void DiscBurner::SetExtraDrives(const std::vector<std::string>& addresses)
{
    std::scoped_lock lock(g_configLock);
    g_extraDrives = addresses;
}

void DiscBurner::SetImageTool(const std::string& path)
{
    std::scoped_lock lock(g_configLock);
    g_imageTool = path;
}

std::string DiscBurner::IsoPathFor(const std::string& folder)
{
    std::string f = folder;
    while (f.size() > 1 && (f.back() == '/' || f.back() == '\\'))
        f.pop_back();
    return f + ".iso";
}

void DiscBurner::Report(int kind, const std::string& text)
{
    std::scoped_lock lock(m_lock);
    m_messages[m_nextMessage++] = text;
    if (kind == kKindError || kind == kKindNotice)
    {
        if (!m_errorText.empty())
            m_errorText += "\n";
        m_errorText += text;
    }
}

std::string DiscBurner::GetErrorText() const
{
    std::scoped_lock lock(m_lock);
    return m_errorText;
}

std::vector<std::string> DiscBurner::Messages() const
{
    std::scoped_lock lock(m_lock);
    std::vector<std::string> out;
    for (const auto& [number, text] : m_messages)
        out.push_back(text);
    return out;
}

int DiscBurner::Init(ProgressTarget progress)
{
    m_progress = std::move(progress);
    if (m_initialised)
        return 1;
    if (LibburnReady())
    {
        burn_drive_info* infos = nullptr;
        unsigned int count = 0;
        // The scan runs on the library's own thread: the first call starts
        // it and answers 0, and it must be asked again until it has ended.
        // Grabbing a drive while it still runs breaks the library's lists.
        int scanned = 0;
        while ((scanned = burn_drive_scan(&infos, &count)) == 0)
            usleep(10000);
        if (scanned > 0)
        {
            for (unsigned int i = 0; i < count; ++i)
            {
                char address[BURN_DRIVE_ADR_LEN] = {};
                if (burn_drive_d_get_adr(infos[i].drive, address) <= 0)
                    continue;
                auto d = std::make_unique<Drive>();
                d->name = std::string(infos[i].vendor) + " " + infos[i].product;
                d->address = address;
                m_drives.push_back(std::move(d));
            }
            burn_drive_info_free(infos);
        }
        std::scoped_lock lock(g_configLock);
        for (const std::string& address : g_extraDrives)
            m_drives.push_back(std::make_unique<Drive>(Drive{address, address}));
    }
    else
    {
        Report(kKindInfo,
               "Burning features are disabled.\r\nThe disc burning library is not present in your system.");
    }
    m_drives.push_back(std::make_unique<Drive>(Drive{"ISO image file", ""}));
    m_initialised = true;
    return 1;
}

bool DiscBurner::GetDriveName(int index, std::string& name) const
{
    if (index < 0 || index >= static_cast<int>(m_drives.size()))
        return false;
    name = m_drives[static_cast<size_t>(index)]->name;
    return true;
}

bool DiscBurner::SelectDrive(int index)
{
    if (!m_initialised || index < 0 || index >= static_cast<int>(m_drives.size()))
        return false;
    m_selected = index;
    return true;
}

bool DiscBurner::CheckDisc(std::string& error, int64_t& freeBytes)
{
    error.clear();
    freeBytes = 0;
    if (m_selected < 0)
    {
        error = "No recorder selected.";
        return false;
    }
    const Drive& d = *m_drives[static_cast<size_t>(m_selected)];
    if (d.address.empty())
    {
        // An image file: only the file system limits it.
        freeBytes = std::numeric_limits<int64_t>::max() / 2;
        return true;
    }
    burn_drive_info* info = nullptr;
    std::string address = d.address;
    if (burn_drive_scan_and_grab(&info, address.data(), 1) != 1 || !info)
    {
        error = "Missing disc.";
        return false;
    }
    burn_drive* drive = info[0].drive;
    const burn_disc_status status = burn_disc_get_status(drive);
    if (status == BURN_DISC_EMPTY)
        error = "Missing disc.";
    else if (status != BURN_DISC_BLANK && status != BURN_DISC_APPENDABLE)
        error = "Incorrect disc.";
    else
    {
        // No write options: the space of the medium as it stands. Making
        // options for a pseudo-drive just grabbed crashed inside the
        // library now and then.
        freeBytes = static_cast<int64_t>(burn_disc_available_space(drive, nullptr));
        if (freeBytes <= 0)
            error = "No free space on disc";
    }
    burn_drive_release(drive, 0);
    burn_drive_info_free(info);
    return error.empty();
}

bool DiscBurner::MakeImage(const std::string& folder, const std::string& label, const std::string& target)
{
    std::string tool;
    {
        std::scoped_lock lock(g_configLock);
        tool = g_imageTool;
    }
    const QString program = QStandardPaths::findExecutable(QString::fromStdString(tool)).isEmpty()
                                ? QString::fromStdString(tool)
                                : QStandardPaths::findExecutable(QString::fromStdString(tool));
    // Only the DVD-Video files go on the disc: they are linked into a
    // folder of their own that the image is made from.
    std::error_code ec;
    const fs::path stage = fs::path(target).parent_path() / (fs::path(target).filename().string() + ".stage");
    fs::remove_all(stage, ec);
    fs::create_directories(stage / "VIDEO_TS", ec);
    std::vector<std::string> names;
    int64_t total = 0;
    std::string problem;
    CollectDvdVideoFiles(folder, names, total, problem);
    for (const std::string& name : names)
        fs::create_symlink(fs::absolute(fs::path(folder) / "VIDEO_TS" / name, ec), stage / "VIDEO_TS" / name,
                           ec);
    QStringList args{"-dvd-video", "-udf", "-follow-links"};
    if (!label.empty())
        args << "-V" << QString::fromStdString(label.substr(0, 32));
    args << "-o" << QString::fromStdString(target) << QString::fromStdString(stage.string());
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args);
    if (!process.waitForStarted(-1))
    {
        fs::remove_all(stage, ec);
        Report(kKindNotice, "Cannot run " + tool);
        return false;
    }
    static const QRegularExpression done(QStringLiteral("([0-9]+\\.[0-9]+)% done"));
    QString errors;
    while (!process.waitForFinished(200))
    {
        errors += QString::fromLocal8Bit(process.readAllStandardError());
        const auto matches = done.globalMatch(errors);
        double last = -1;
        for (auto it = matches; it.hasNext();)
            last = it.next().captured(1).toDouble();
        if (last >= 0 && m_progress)
            m_progress(std::min(1.0, last / 100.0));
        if (m_abort)
        {
            process.kill();
            process.waitForFinished(-1);
            break;
        }
        if (process.state() == QProcess::NotRunning)
            break;
    }
    errors += QString::fromLocal8Bit(process.readAllStandardError());
    fs::remove_all(stage, ec);
    if (m_abort || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    {
        fs::remove(target, ec);
        if (!m_abort)
        {
            AppLog().Log(LogLevel::Error, "DVD burning : %s", errors.trimmed().toLocal8Bit().constData());
            Report(kKindNotice, "Note! Image does not contain all attached files!");
        }
        return false;
    }
    return true;
}

bool DiscBurner::WriteImage(Drive& d, const std::string& image)
{
    burn_drive_info* info = nullptr;
    std::string address = d.address;
    if (burn_drive_scan_and_grab(&info, address.data(), 1) != 1 || !info)
    {
        Report(kKindNotice, "Error, no CD/DVD disc in device.");
        return false;
    }
    burn_drive* drive = info[0].drive;
    const burn_disc_status status = burn_disc_get_status(drive);
    if (status != BURN_DISC_BLANK && status != BURN_DISC_APPENDABLE)
    {
        burn_drive_release(drive, 0);
        burn_drive_info_free(info);
        Report(kKindNotice, status == BURN_DISC_EMPTY ? "Error, no CD/DVD disc in device."
                                                      : "Error, no compatible CD/DVD disc is inserted.");
        return false;
    }
    burn_disc* disc = burn_disc_create();
    burn_session* session = burn_session_create();
    burn_disc_add_session(disc, session, BURN_POS_END);
    burn_track* track = burn_track_create();
    burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
    burn_source* source = burn_file_source_new(image.c_str(), nullptr);
    bool ok = source && burn_track_set_source(track, source) == BURN_SOURCE_OK;
    burn_session_add_track(session, track, BURN_POS_END);
    burn_write_opts* opts = burn_write_opts_new(drive);
    burn_write_opts_set_perform_opc(opts, 0);
    burn_write_opts_set_underrun_proof(opts, 1);
    char reasons[BURN_REASONS_LEN] = {};
    if (ok && burn_write_opts_auto_write_type(opts, disc, reasons, 0) == BURN_WRITE_NONE)
    {
        AppLog().Log(LogLevel::Error, "DVD burning : %s", reasons);
        ok = false;
    }
    int result = 3;
    if (ok)
    {
        burn_disc_write(opts, disc);
        // The write thread holds options of its own and drops them as it
        // ends, after the drive reads idle: ours go now, so that the two
        // never drop theirs at the same moment (a double free in the
        // library otherwise, now and then).
        burn_write_opts_free(opts);
        opts = nullptr;
        burn_progress progress{};
        while (burn_drive_get_status(drive, nullptr) == BURN_DRIVE_SPAWNING)
            usleep(20000);
        bool cancelled = false;
        while (burn_drive_get_status(drive, &progress) != BURN_DRIVE_IDLE)
        {
            if (m_abort && !cancelled)
            {
                burn_drive_cancel(drive);
                cancelled = true;
            }
            if (m_progress && progress.sectors > 0)
                m_progress(std::min(1.0, static_cast<double>(progress.sector) / progress.sectors));
            usleep(100000);
        }
        result = cancelled ? 6 : burn_drive_wrote_well(drive) ? 0 : 3;
    }
    if (opts)
        burn_write_opts_free(opts);
    if (source)
        burn_source_free(source);
    burn_track_free(track);
    burn_session_free(session);
    burn_disc_free(disc);
    burn_drive_release(drive, 0);
    burn_drive_info_free(info);
    static const char* const kResults[] = {
        "Burn process is successful.", "Unknown CD format", "Invalid drive", "Burn process is failed.",
        "Function not allowed",        "Drive not allowed", "User aborted",  "Message file is invalid"};
    Report(result == 0 || result == 6 ? kKindInfo : kKindNotice, kResults[result]);
    return result == 0;
}

bool DiscBurner::Burn(BurnJob& job)
{
    m_abort = 0;
    const auto finished = [&](bool ok)
    {
        m_abort = 0;
        Report(kKindFinished, ok ? "" : "3");
        return ok;
    };
    if (m_selected < 0)
    {
        Report(kKindNotice, "No recorder selected.");
        return finished(false);
    }
    if (job.m_sources.size() != 1)
    {
        Report(kKindNotice, "No data to burn.");
        return finished(false);
    }
    Report(kKindPhase,
           std::string("Preprocess: Image of ") + FileSystemName(job.m_fileSystem) + " file system");
    std::vector<std::string> names;
    std::string problem;
    if (job.m_rootName != "VIDEO_TS" ||
        !CollectDvdVideoFiles(job.m_sources[0], names, job.m_totalSize, problem))
    {
        Report(kKindNotice, "Note! Image does not contain all attached files!");
        return finished(false);
    }
    Report(kKindInfo, "Image created successfully");
    Report(kKindPhase, "Preprocess: CD/DVD disc checking");
    std::string error;
    int64_t freeBytes = 0;
    if (!CheckDisc(error, freeBytes))
    {
        Report(kKindError, error);
        return finished(false);
    }
    if (freeBytes < job.m_totalSize)
    {
        Report(kKindError, "Not enough free space on disk.");
        return finished(false);
    }
    Report(kKindInfo, "CD/DVD verification is successfully");
    if (m_abort)
    {
        Report(kKindInfo, "User aborted");
        return finished(false);
    }
    Report(kKindPhase, "Process: CD/DVD burn");
    Drive& d = *m_drives[static_cast<size_t>(m_selected)];
    if (d.address.empty())
    {
        const bool ok = MakeImage(job.m_sources[0], job.m_volumeName, IsoPathFor(job.m_sources[0]));
        Report(ok ? kKindInfo : kKindNotice, ok ? "Burn process is successful." : "Burn process is failed.");
        return finished(ok);
    }
    std::error_code ec;
    const fs::path image = fs::temp_directory_path(ec) / ("qb-dvd-" + std::to_string(getpid()) + ".iso");
    bool ok = MakeImage(job.m_sources[0], job.m_volumeName, image.string());
    if (ok)
        ok = WriteImage(d, image.string());
    else if (!m_abort)
        Report(kKindNotice, "Burn process is failed.");
    fs::remove(image, ec);
    return finished(ok);
}
