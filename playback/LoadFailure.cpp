// Load failures in the program's words.
#include "playback/LoadFailure.h"

#include "playback/PlaybackTexts.h"
#include "playback/RxErrorText.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The engine's result codes that say something about the file.
constexpr int32_t kLowLevelError = 9;      // a read failed
constexpr int32_t kAccessDenied = 20;      // no accepted password
constexpr int32_t kCommandFailed = 22;     // the first picture cannot be decoded
constexpr int32_t kUnknownRecording = 30;  // not a recording the engine reads

// The texts are lookup keys for PlaybackText, so their markers are filled in only after
// translation. %1 is the path; %2, the engine's text, occurs only in the last one, which also
// serves any value outside the enum.
const char* TextOf(ELoadFailure failure)
{
    switch (failure)
    {
    case ELoadFailure::NotFound:
        return "Cannot open '%1': the file was not found.";
    case ELoadFailure::PermissionDenied:
        return "Cannot open '%1': permission denied.";
    case ELoadFailure::Folder:
        return "Cannot open '%1': it is a folder, not a recording.";
    case ELoadFailure::Empty:
        return "Cannot open '%1': the file is empty.";
    case ELoadFailure::NotARecording:
        return "Cannot open '%1': the file is not a recording.";
    case ELoadFailure::Damaged:
        return "Cannot open '%1': the recording is damaged.";
    case ELoadFailure::PasswordRefused:
        return "Cannot open '%1': the password was not accepted.";
    case ELoadFailure::Other:
        break;
    }
    return "Cannot open '%1': %2.";
}
} // namespace

// An errno listed here wins over the engine's code: ENOENT with result 30 is NotFound, not
// NotARecording. An unlisted one such as EMFILE, or 0, leaves the decision to the result.
ELoadFailure ClassifyLoadFailure(int32_t result, int reason)
{
    switch (reason)
    {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ELoadFailure::NotFound;
    case EACCES:
    case EPERM:
        return ELoadFailure::PermissionDenied;
    case EISDIR:
        return ELoadFailure::Folder;
    // ProbeRecordingFile returns ENODATA for a regular file of size 0.
    case ENODATA:
        return ELoadFailure::Empty;
    case EIO:
        return ELoadFailure::Damaged;
    default:
        break;
    }
    switch (result)
    {
    case kUnknownRecording:
        return ELoadFailure::NotARecording;
    case kLowLevelError:
    case kCommandFailed:
        return ELoadFailure::Damaged;
    case kAccessDenied:
        return ELoadFailure::PasswordRefused;
    default:
        return ELoadFailure::Other;
    }
}

QString LoadFailureText(int32_t result, int reason, const std::string& path)
{
    const ELoadFailure failure = ClassifyLoadFailure(result, reason);
    QString text = PlaybackText(TextOf(failure)).arg(QString::fromStdString(path));
    // Only this text has a second marker to fill; the engine's wording is translated separately
    // before it goes in.
    if (failure == ELoadFailure::Other)
        text = text.arg(PlaybackText(GetReceiverErrorText(result)));
    return text;
}

QString LoadFailureCaption()
{
    return PlaybackText("File open error");
}

int ProbeRecordingFile(const std::string& path)
{
    if (path.empty())
        return ENOENT;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        // Saved at once, because the second stat below may overwrite errno while this first error
        // is still needed.
        const int error = errno;
        // "loop directory\name" is no file of its own: the loop's reader
        // judges the name, the file system only the loop directory.
        const std::string::size_type split = path.rfind('\\');
        if (split == std::string::npos)
            return error;
        // The last backslash separates the two parts: "/rec/loop1\cam" is judged by "/rec/loop1".
        const std::string folder = path.substr(0, split);
        if (::stat(folder.c_str(), &st) != 0)
            return errno;
        // `st` now describes the part before the backslash. If that is no directory, the backslash
        // was just part of a file name and the first error stands.
        if (!S_ISDIR(st.st_mode))
            return error;
        // Listing a directory needs read permission, reaching the files in it needs search
        // permission. A 0 here vouches for the directory only, not for the name after the
        // backslash.
        return ::access(folder.c_str(), R_OK | X_OK) == 0 ? 0 : EACCES;
    }
    // This has to come before the open, which succeeds on a directory opened read-only.
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    // Actually opening the file lets the system apply all its access rules, which the mode bits
    // from stat alone would not show. An unreadable empty file therefore reports EACCES, not
    // ENODATA.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    // Size is judged for regular files only, since devices and pipes can report 0 and still
    // deliver data.
    if (S_ISREG(st.st_mode) && st.st_size == 0)
        return ENODATA;
    return 0;
}
