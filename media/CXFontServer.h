// The process-wide glyph provider of the exporters' on-screen text. The
// device's font library is not available here: the project's own glyph
// library stands in for it, rendering bitmap glyphs from DejaVu fonts with
// FreeType. Glyphs are cells one byte per pixel, row by row, non-zero
// meaning ink; a cell is as wide as the character's advance and as high as
// the font's line, with the character on the font's baseline.
//
// Font numbers 1 to 8 and size numbers 1 to 4 are those of the overlay
// settings (OsdLayout.h gives the font files and the line heights, taken
// at the reference picture height); others count as 1 and 2.
//
// Threads: any; one lock serialises every call into the glyph library,
// for all users in the process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

class CXFontServer
{
public:
    // `fontFile` empty: the fonts of OsdFontFile. Else that one file serves
    // every font number; a file that cannot be read leaves the library
    // unloaded, as a missing device library would.
    explicit CXFontServer(std::string fontFile = std::string());
    virtual ~CXFontServer();
    CXFontServer(const CXFontServer&) = delete;
    CXFontServer& operator=(const CXFontServer&) = delete;

    // The line height in pixels; 0 when the library is not loaded.
    virtual int GetFontHeight(int font, int size);

    // Opens the glyph library once; true when it serves glyphs. Called by
    // the constructor.
    bool LoadFontLibrary();
    bool IsLoaded() const { return m_loaded; }

    // The glyph of a character (a 16-bit unit): width, height and the
    // cell's bytes, valid until the server is destroyed; `flag` is 1 for a
    // glyph. False with every output 0 when the library is not loaded or
    // the font has no such character.
    bool GetCharData(int font, int size, uint16_t character, int* width, int* height, const uint8_t** pixels,
                     int* flag);

private:
    struct Glyph
    {
        bool m_ok = false;
        int m_width = 0;
        int m_height = 0;
        std::vector<uint8_t> m_pixels;
    };
    struct Library;

    // Under m_lock.
    void* FaceOf(int font);
    const Glyph& GlyphOf(int font, int size, uint16_t character);

    const std::string m_fontFile;
    std::mutex m_lock;
    std::unique_ptr<Library> m_library;                       // guarded by m_lock
    std::map<std::tuple<int, int, uint16_t>, Glyph> m_glyphs; // guarded by m_lock
    bool m_loaded = false;                                    // set once by the constructor
};

// The process's font server, made on first use.
CXFontServer& OsdFontServer();
