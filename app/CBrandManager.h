// The product's face: its named pictures and application name, taken from
// the optional branding library when one is installed beside the program,
// else the program's own. One process-wide instance, loaded once by the
// start-up on the main thread and only read afterwards (the splash reads it
// on the main thread too).
#pragma once

#include <QImage>

#include <cstdint>
#include <map>
#include <string>

class CBrandManager
{
public:
    struct SBmpStruct
    {
        uint16_t resourceNumber = 0; // the program's own picture, 0 for none
        QImage bitmap;               // the picture in use; null until made or supplied
    };

    static constexpr const char* kLibraryName = "libbrandlib.so";

    static CBrandManager& Instance();

    // Registers the named pictures and, when `libraryAllowed`, reads the
    // branding library "libbrandlib.so" from `folder` (an absolute folder;
    // empty means the executable's folder). The application name falls back
    // to the default name of `operatingMode`. True when the library's
    // picture entry point was found.
    bool Load(bool libraryAllowed, int operatingMode, const std::string& folder = {});

    // The picture of that name: the library's, else the program's own picture
    // (made on first use; needs the GUI application object), else null.
    QImage GetBitmap(const std::string& name);
    // UTF-8.
    const std::string& GetAppName() const { return m_appName; }
    bool IsLibraryLoaded() const { return m_libraryLoaded; }

    // "Tav File Player" (mode 1), "Tav Quillbeam" (mode 0), "Tav Viewer" (mode 2).
    static std::string DefaultAppName(int operatingMode);

private:
    bool LoadLibrary(const std::string& path);

    std::map<std::string, SBmpStruct> m_bitmaps; // main thread only
    std::string m_appName;
    bool m_libraryAllowed = true;
    bool m_libraryLoaded = false;
};
