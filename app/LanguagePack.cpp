// Finding, checking and loading a language pack.
#include "app/LanguagePack.h"

#include "app/CTranslator.h"
#include "app/CVersionInfo.h"
#include "base/CLCLogger.h"
#include "base/StringUtils.h"

#include <QMessageBox>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A pack larger than this is not a translation table.
constexpr off_t kMaxPackSize = 16 * 1024 * 1024;

// Reads a whole regular file of sane size; errno tells why not.
bool ReadPackFile(const std::string& path, std::string& text)
{
    // O_CLOEXEC keeps the descriptor out of programs that this process starts while the file is
    // open.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Closes the descriptor on each return below, so a new early exit needs no close() of its own.
    struct FdCloser
    {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    struct stat st;
    // Asking the descriptor rather than the path means that the type and size belong to the very
    // file that is read.
    if (fstat(fd, &st) != 0)
        return false;
    // open() with O_RDONLY succeeds on a directory too, so the type has to be checked here. A file
    // of exactly 16 MiB still passes.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxPackSize)
    {
        errno = S_ISREG(st.st_mode) ? EFBIG : EISDIR;
        return false;
    }
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // read() may give fewer bytes than asked, so the loop goes on from `done`. A file that ends
    // before the size fstat reported counts as a failure, while an empty file skips the loop and
    // succeeds with empty text.
    while (done < text.size())
    {
        ssize_t n = read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
} // namespace

// Writes `version` only on success. "version=3,1,0,25" followed by a carriage return fills n with
// 3, 1, 0, 25 and tail with the '\r', which is accepted, so packs with CRLF line ends work.
bool ParseLanguagePackVersion(const std::string& line, uint64_t& version)
{
    static constexpr std::string_view key = "version=";
    if (line.compare(0, key.size(), key) != 0)
        return false;
    unsigned short n[4];
    char tail = 0;
    // sscanf returns 4 when the line ends after the last number and 5 when a character follows;
    // "version=3,1,0" gives 3 and is refused.
    if (std::sscanf(line.c_str() + key.size(), "%hu,%hu,%hu,%hu%c", &n[0], &n[1], &n[2], &n[3], &tail) < 4)
        return false;
    // `tail` is still 0 when nothing followed the fourth number. A letter or a further comma
    // there, as in "1,2,3,4,5", makes the line invalid.
    if (tail != 0 && tail != '\r' && tail != '\n' && tail != ' ')
        return false;
    version = CombineVersionNumbers(n);
    return true;
}

const char* LanguagePackResultText(int result)
{
    switch (result)
    {
    case LanguagePackOk:
        return "";
    case LanguagePackNotFound:
        return "Cannot find requested language dll! Change language in options dialog.";
    case LanguagePackNoVersion:
        return "Cannot load version of requested language dll! Change language in options dialog.";
    case LanguagePackWrongVersion:
        return "Requested language dll has different version! Change language in options dialog.";
    // LanguagePackUnreadable has no case of its own and gets this text, as does a number outside
    // the enum.
    default:
        return "Requested language dll cannot be loaded! Change language in options dialog.";
    }
}

// Rewords the fixed texts by search and replace, so "Cannot find requested language dll! Change
// language in options dialog." ends as "Cannot find requested language pack! Change language in
// the Settings dialog." The phrases must match the literals above exactly: a phrase that is not
// found is skipped silently, which also leaves the empty text of LanguagePackOk empty.
std::string LanguagePackMessage(int result)
{
    std::string text = LanguagePackResultText(result);
    auto replace = [&text](std::string_view from, std::string_view to) {
        const size_t at = text.find(from);
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    };
    replace("language dll", "language pack");
    replace("in options dialog", "in the Settings dialog");
    return text;
}

// LoadLanguagePack does not ask this: there an empty name is "not found" and "English" is looked
// up like any other language.
bool IsDefaultLanguage(const std::string& language)
{
    return language.empty() || strcasecmp(language.c_str(), "English") == 0;
}

std::vector<std::string> LanguagePackFolders()
{
    // The second entry is glued on without a separator, so it relies on GetExecutableFolder ending
    // in "/".
    return {GetModuleFolder(), GetExecutableFolder() + "../share/quillbeam/"};
}

int LoadLanguagePack(const std::string& language, uint64_t productVersion, const std::vector<std::string>& folders,
                     CTranslator& translator)
{
    // The language names a file: it must not lead out of the pack folders.
    if (language.empty() || language.find('/') != std::string::npos || language.find('\0') != std::string::npos)
        return LanguagePackNotFound;
    const std::string fileName = "QBRes_" + language + ".txt";
    std::string path;
    for (const auto& folder : folders)
    {
        // A relative folder would depend on the current directory, so it is skipped rather than
        // searched.
        if (folder.empty() || folder[0] != '/')
            continue;
        std::string candidate = JoinPath(folder, fileName);
        struct stat st;
        // The first name that exists wins. If that pack later proves unreadable or of the wrong
        // version, the remaining folders are not tried.
        if (stat(candidate.c_str(), &st) == 0)
        {
            path = candidate;
            break;
        }
    }
    if (path.empty())
    {
        AppLog().Log(LogLevel::Error, "Language pack %s not found", fileName.c_str());
        return LanguagePackNotFound;
    }

    std::string text;
    if (!ReadPackFile(path, text))
    {
        AppLog().Log(LogLevel::Error, "Language pack %s cannot be read (errno %d)", path.c_str(), errno);
        return LanguagePackUnreadable;
    }

    size_t lf = text.find('\n');
    // Without a line feed `lf` is npos and substr takes the whole text, so a file that holds only
    // a version line is still valid.
    std::string versionLine = text.substr(0, lf);
    uint64_t packVersion = 0;
    if (!ParseLanguagePackVersion(versionLine, packVersion))
    {
        AppLog().Log(LogLevel::Error, "Language pack %s has no version line", path.c_str());
        return LanguagePackNoVersion;
    }
    // Only an exact match will do: a newer pack is refused just like an older one.
    if (packVersion != productVersion)
    {
        AppLog().Log(LogLevel::Error, "Language pack %s is of version %016llx, the program of %016llx",
                     path.c_str(), static_cast<unsigned long long>(packVersion),
                     static_cast<unsigned long long>(productVersion));
        return LanguagePackWrongVersion;
    }
    if (lf != std::string::npos)
    {
        // When the line feed is the last character, lf + 1 equals the size, which substr allows,
        // and the body is empty. The translator then keeps what it held, and the result is still
        // LanguagePackOk.
        std::string_view body = std::string_view(text).substr(lf + 1);
        if (!body.empty())
            translator.LoadFromResource(body.data(), body.size());
    }
    return LanguagePackOk;
}

int LoadLanguageLibrary(const std::string& language)
{
    int rc = LoadLanguagePack(language, CVersionInfo::Instance().GetProductVersionNumber(), LanguagePackFolders(),
                              CTranslator::Instance());
    if (rc != LanguagePackOk)
    {
        // A failed load leaves the translator as it was, so a table from an earlier load is
        // dropped here, before the message is shown.
        CTranslator::Instance().Clear();
        QMessageBox box(QMessageBox::Critical, QStringLiteral("ERROR"), QString::fromStdString(LanguagePackMessage(rc)),
                        QMessageBox::Ok);
        // Set before exec(), because changing the window flags of a visible widget hides it.
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
    }
    return rc;
}
