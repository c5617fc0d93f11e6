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
#include <mutex>
#include <sys/stat.h>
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

// libburn has one owner in the process: this lock, held for the whole of
// a drive scan, a disc check or a burn, whichever thread asks (the DVD
// window's probe, its disc check, the export). A scan invalidates the
// drive pointers of everyone else, so no two uses may overlap.
std::recursive_mutex g_libburn;

// A folder only this process may enter (mkdtemp, 0700), made beside a
// path, removed with all it holds when the object goes.
class PrivateFolder
{
public:
    explicit PrivateFolder(const fs::path& beside)
    {
        fs::path parent = beside.parent_path();
        if (parent.empty())
            parent = ".";
        std::string pattern = (parent / ".qb-dvd-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~PrivateFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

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
        if (!IsDvdVideoName(name))
            continue;
        // A disc file that is no file (a folder, a dangling link) or that
        // cannot be read would fall out of the image.
        std::ifstream probe(e.path(), std::ios::binary);
        if (!e.is_regular_file(ec) || !probe)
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
    std::scoped_lock owner(g_libburn);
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
    std::scoped_lock owner(g_libburn);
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

bool DiscBurner::MakeImage(const std::string& folder, const std::string& label, const std::string& work,
                           std::string& image)
{
    std::string tool;
    {
        std::scoped_lock lock(g_configLock);
        tool = g_imageTool;
    }
    const QString program = QStandardPaths::findExecutable(QString::fromStdString(tool)).isEmpty()
                                ? QString::fromStdString(tool)
                                : QStandardPaths::findExecutable(QString::fromStdString(tool));
    const auto incomplete = [&](const std::string& why)
    {
        AppLog().Log(LogLevel::Error, "DVD burning : %s", why.c_str());
        Report(kKindNotice, "Note! Image does not contain all attached files!");
        return false;
    };
    // Only the DVD-Video files go on the disc: they are linked (or copied)
    // into a folder of their own, inside the private work folder, that
    // the image is made from.
    std::error_code ec;
    const fs::path stage = fs::path(work) / "stage";
    if (!fs::create_directories(stage / "VIDEO_TS", ec))
        return incomplete("cannot make the staging folder: " + ec.message());
    std::vector<std::string> names;
    int64_t total = 0;
    std::string problem;
    if (!CollectDvdVideoFiles(folder, names, total, problem))
        return incomplete("cannot read " + problem);
    for (const std::string& name : names)
    {
        const fs::path from = fs::path(folder) / "VIDEO_TS" / name;
        const fs::path to = stage / "VIDEO_TS" / name;
        fs::create_hard_link(from, to, ec);
        if (ec && !fs::copy_file(from, to, ec))
            return incomplete("cannot stage " + from.string() + ": " + ec.message());
    }
    image = (fs::path(work) / "image.iso").string();
    QStringList args{"-dvd-video", "-udf"};
    if (!label.empty())
        args << "-V" << QString::fromStdString(label.substr(0, 32));
    args << "-o" << QString::fromStdString(image) << QString::fromStdString(stage.string());
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args);
    if (!process.waitForStarted(-1))
    {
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
    if (m_abort)
        return false;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return incomplete(errors.trimmed().toStdString());
    // The image maker leaves out, with a warning only, what it cannot
    // read: an image smaller than its files, or a warning of that kind,
    // is incomplete.
    static const QRegularExpression skipped(QStringLiteral("not readable|ignoring|cannot|error"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto size = fs::file_size(image, ec);
    if (ec || static_cast<int64_t>(size) < total)
        return incomplete("the image holds less than its files");
    if (skipped.match(errors).hasMatch())
        return incomplete(errors.trimmed().toStdString());
    return true;
}

bool DiscBurner::WriteImage(Drive& d, const std::string& image)
{
    std::scoped_lock owner(g_libburn);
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
    // The image and its staging are made in a folder only this process
    // may enter, beside the export folder (no name in a shared folder that
    // another could foresee or plant a link at), and go with it.
    std::string source = job.m_sources[0];
    while (source.size() > 1 && source.back() == '/')
        source.pop_back();
    const PrivateFolder work(source);
    if (work.Path().empty())
    {
        AppLog().Log(LogLevel::Error, "DVD burning : no private folder beside %s", source.c_str());
        Report(kKindNotice, "Burn process is failed.");
        return finished(false);
    }
    std::string image;
    bool ok = MakeImage(source, job.m_volumeName, work.Path().string(), image);
    if (ok && d.address.empty())
    {
        // The ISO image destination: the complete image is renamed into
        // place, so a failed one never stands there.
        std::error_code ec;
        fs::rename(image, IsoPathFor(source), ec);
        ok = !ec;
        if (!ok)
            AppLog().Log(LogLevel::Error, "DVD burning : %s", ec.message().c_str());
        Report(ok ? kKindInfo : kKindNotice, ok ? "Burn process is successful." : "Burn process is failed.");
        return finished(ok);
    }
    if (ok)
        ok = WriteImage(d, image);
    else if (!m_abort)
        Report(kKindNotice, "Burn process is failed.");
    return finished(ok);
}
