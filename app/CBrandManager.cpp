// Branding: the program's own pictures and name, or those of the branding
// library.
#include "app/CBrandManager.h"

#include "app/BrandLib.h"
#include "app/ShellBitmaps.h"
#include "base/CLCLogger.h"
#include "base/StringUtils.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <sys/stat.h>

namespace
{
// Unloads the library when its handle goes out of scope, so each early return in LoadLibrary
// closes it too. unique_ptr does not call this for a null handle.
struct DlCloser
{
    void operator()(void* handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, DlCloser>;

// Largest side a supplied picture may have.
constexpr int32_t kMaxBrandBitmapSide = 16384;

// A deep copy of a picture the library returned; null when it is malformed.
QImage CopyBrandBitmap(const QbBrandBitmap* b, const char* name)
{
    if (!b)
        return {};
    // The size test lets a library built with a longer structure pass and refuses a shorter one.
    // The side limit is tested before the stride, which keeps width * 4 small: at most 16384 * 4 =
    // 65536 bytes.
    if (b->size < sizeof(QbBrandBitmap) || !b->pixels || b->width <= 0 || b->height <= 0 ||
        b->width > kMaxBrandBitmapSide || b->height > kMaxBrandBitmapSide || b->stride < b->width * 4)
    {
        AppLog().Log(LogLevel::Error, "Brand dll returned an invalid bitmap for %s", name);
        return {};
    }
    // The view only points at the library's pixels. The copy owns its own, which it must, because
    // the library is unloaded before the picture is used.
    QImage view(reinterpret_cast<const uchar*>(b->pixels), b->width, b->height, b->stride, QImage::Format_ARGB32);
    return view.copy();
}
} // namespace

CBrandManager& CBrandManager::Instance()
{
    static CBrandManager manager;
    return manager;
}

std::string CBrandManager::DefaultAppName(int operatingMode)
{
    switch (operatingMode)
    {
    case 0:
        return "Tav Quillbeam";
    case 2:
        return "Tav Viewer";
    default:
        return "Tav File Player";
    }
}

// The four names are registered before the library is read, because LoadLibrary asks it only for
// the names already in the map. The default application name comes last and fills in only a name
// that is still empty.
bool CBrandManager::Load(bool libraryAllowed, int operatingMode, const std::string& folder)
{
    m_libraryAllowed = libraryAllowed;
    m_bitmaps["BigInfoBitmap"] = SBmpStruct{IDB_BIG_INFO, {}};
    m_bitmaps["SmallInfoBitmap"] = SBmpStruct{IDB_SMALL_INFO, {}};
    m_bitmaps["LogoBitmap"] = SBmpStruct{IDB_LOGO, {}};
    // Number 0 means the program has no picture of its own here, so the name gives a null image
    // unless the library supplies one.
    m_bitmaps["DVDMenuBitmap"] = SBmpStruct{0, {}};

    bool found = false;
    if (libraryAllowed)
        found = LoadLibrary(JoinPath(folder.empty() ? GetExecutableFolder() : folder, kLibraryName));
    if (m_appName.empty())
        m_appName = DefaultAppName(operatingMode);
    return found;
}

bool CBrandManager::LoadLibrary(const std::string& path)
{
    // Only an absolute path: the library is never searched for.
    if (path.empty() || path[0] != '/')
    {
        AppLog().Log(LogLevel::Error, "Cannot load Brand dll (code:%d)!!!", EINVAL);
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
    {
        // The brand library is optional: its absence is the unbranded
        // program's normal case, not an error.
        const int error = errno;
        AppLog().Log(error == ENOENT ? LogLevel::Debug : LogLevel::Error,
                     "Cannot load Brand dll (code:%d)!!!", error);
        return false;
    }
    // RTLD_NOW makes a library with unresolved symbols fail here instead of at its first call;
    // RTLD_LOCAL keeps its symbols from serving other libraries.
    LibraryHandle library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library)
    {
        const char* why = dlerror();
        AppLog().Log(LogLevel::Error, "Cannot load Brand dll (code:%d)!!!", ENOEXEC);
        AppLog().Log(LogLevel::Debug, "%s", why ? why : "");
        return false;
    }
    auto getBitmap = reinterpret_cast<QbGetBrandGdiBitmapFn>(dlsym(library.get(), "GetBrandGdiBitmap"));
    if (!getBitmap)
    {
        library.reset();
        AppLog().Log(LogLevel::Error, "Function from Brand dll cannot be loaded !!!");
        return false;
    }
    // A null or malformed answer leaves the entry without a bitmap, and GetBitmap falls back to
    // the program's own picture.
    for (auto& [name, entry] : m_bitmaps)
    {
        QImage copy = CopyBrandBitmap(getBitmap(name.c_str()), name.c_str());
        if (!copy.isNull())
            entry.bitmap = copy;
    }
    if (auto getName = reinterpret_cast<QbGetBrandAppNameFn>(dlsym(library.get(), "GetBrandAppName")))
    {
        const char* name = getName();
        if (name && name[0] && IsValidUtf8(name))
            m_appName = name;
    }
    // The pictures and the name have been copied by now, so nothing points into the library any
    // more.
    library.reset();
    m_libraryLoaded = true;
    return true;
}

// The program's own picture is made at the first request and kept in the map. It is made with the
// application name, so Load has to come first. An unknown name gives a null image.
QImage CBrandManager::GetBitmap(const std::string& name)
{
    auto it = m_bitmaps.find(name);
    if (it == m_bitmaps.end())
        return {};
    SBmpStruct& entry = it->second;
    if (entry.bitmap.isNull() && entry.resourceNumber != 0)
        entry.bitmap = MakeShellBitmap(entry.resourceNumber, QString::fromStdString(m_appName));
    return entry.bitmap;
}
