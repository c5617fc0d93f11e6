// The glyph library over FreeType and the font server around it.
#include "media/CXFontServer.h"

#include "media/OsdLayout.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace
{
// Renders characters to one-byte-per-pixel cells and caches them by font, size and character.
// GetCharData takes the lock and asks GlyphOf, which on a cache miss gets a face through FaceOf
// and draws with FreeType. GlyphOf and FaceOf take no lock themselves, so they must be called with
// m_lock held. Font numbers outside 1 to 8 count as 1, and one server is shared through
// OsdFontServer.
int FontNumber(int font)
{
    return font >= 1 && font <= 8 ? font : 1;
}

// Sizes outside 1 to 4 count as 2.
int SizeNumber(int size)
{
    return size >= 1 && size <= 4 ? size : 2;
}
} // namespace

struct CXFontServer::Library
{
    FT_Library m_ft = nullptr;
    std::map<std::string, FT_Face> m_faces; // by file; null: the file failed

    // Faces go before the library, because FT_Done_FreeType also destroys the faces still open and
    // a later FT_Done_Face would touch freed memory.
    ~Library()
    {
        for (auto& [file, face] : m_faces)
            if (face != nullptr)
                FT_Done_Face(face);
        if (m_ft != nullptr)
            FT_Done_FreeType(m_ft);
    }

    FT_Face Open(const std::string& file)
    {
        auto it = m_faces.find(file);
        if (it != m_faces.end())
            return it->second;
        FT_Face face = nullptr;
        if (FT_New_Face(m_ft, file.c_str(), 0, &face) != 0)
            face = nullptr;
        // A failure is stored as null too, so a missing file is tried only once.
        m_faces.emplace(file, face);
        return face;
    }
};

CXFontServer::CXFontServer(std::string fontFile) : m_fontFile(std::move(fontFile))
{
    m_loaded = LoadFontLibrary();
}

CXFontServer::~CXFontServer()
{
    std::scoped_lock lock(m_lock);
    m_glyphs.clear();
    m_library.reset();
}

bool CXFontServer::LoadFontLibrary()
{
    std::scoped_lock lock(m_lock);
    // A second call reuses the library, even one whose initialisation failed; m_ft is then null
    // and the result is false again.
    if (m_library)
        return m_library->m_ft != nullptr && FaceOf(1) != nullptr;
    m_library = std::make_unique<Library>();
    if (FT_Init_FreeType(&m_library->m_ft) != 0)
    {
        m_library->m_ft = nullptr;
        return false;
    }
    return FaceOf(1) != nullptr;
}

void* CXFontServer::FaceOf(int font)
{
    if (!m_library || m_library->m_ft == nullptr)
        return nullptr;
    // A font file given to the constructor serves all font numbers.
    if (!m_fontFile.empty())
        return m_library->Open(m_fontFile);
    FT_Face face = m_library->Open(OsdFontFile(FontNumber(font)));
    // A face whose file is missing takes the first one's.
    return face != nullptr ? face : m_library->Open(OsdFontFile(1));
}

// The height depends on the size alone, so the font number is ignored.
int CXFontServer::GetFontHeight(int, int size)
{
    if (!m_loaded)
        return 0;
    return OsdLineHeight(SizeNumber(size), kOsdReferenceHeight);
}

const CXFontServer::Glyph& CXFontServer::GlyphOf(int font, int size, uint16_t character)
{
    // Built from the corrected numbers, so fonts 0 and 1 share one entry.
    const auto key = std::make_tuple(FontNumber(font), SizeNumber(size), character);
    auto found = m_glyphs.find(key);
    if (found != m_glyphs.end())
        return found->second;
    // The entry is made before drawing, so a character that fails is cached as well and not tried
    // again.
    Glyph& glyph = m_glyphs[key];
    auto face = static_cast<FT_Face>(FaceOf(std::get<0>(key)));
    if (face == nullptr)
        return glyph;
    const int line = OsdLineHeight(std::get<1>(key), kOsdReferenceHeight);
    const auto em = static_cast<FT_UInt>(OsdEmSize(line));
    // A face is shared by all sizes, so its pixel size must be set again before each drawing.
    if (FT_Set_Pixel_Sizes(face, 0, em) != 0)
        return glyph;
    const FT_UInt index = FT_Get_Char_Index(face, character);
    // Index 0 means the face lacks the character. A space goes on regardless, as its advance width
    // is still needed.
    if (index == 0 && character != ' ')
        return glyph;
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
        return glyph;
    const FT_GlyphSlot slot = face->glyph;
    const int baseline = static_cast<int>(face->size->metrics.ascender >> 6);
    // FreeType gives the advance in 64ths of a pixel; adding 32 rounds to the nearest, so 672
    // (10.5 pixels) becomes 11.
    glyph.m_width = std::max(0, static_cast<int>((slot->advance.x + 32) >> 6));
    glyph.m_height = line;
    glyph.m_pixels.assign(static_cast<size_t>(glyph.m_width) * static_cast<size_t>(glyph.m_height), 0);
    const FT_Bitmap& bitmap = slot->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row)
    {
        // bitmap_top counts upwards from the baseline: baseline 20 and top 15 put row 0 at y 5.
        // Rows and columns outside the cell are cut off, which keeps the write below inside
        // m_pixels.
        const int y = baseline - slot->bitmap_top + static_cast<int>(row);
        if (y < 0 || y >= glyph.m_height)
            continue;
        // The pitch may be negative, so the row is made signed before multiplying.
        const unsigned char* bits = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        for (unsigned col = 0; col < bitmap.width; ++col)
        {
            const int x = slot->bitmap_left + static_cast<int>(col);
            if (x < 0 || x >= glyph.m_width)
                continue;
            // Eight pixels per byte, leftmost in the highest bit: column 10 is byte 1, mask 0x20.
            if (bits[col / 8] & (0x80 >> (col % 8)))
                glyph.m_pixels[static_cast<size_t>(y) * static_cast<size_t>(glyph.m_width) +
                               static_cast<size_t>(x)] = 255;
        }
    }
    glyph.m_ok = true;
    return glyph;
}

bool CXFontServer::GetCharData(int font, int size, uint16_t character, int* width, int* height,
                               const uint8_t** pixels, int* flag)
{
    std::scoped_lock lock(m_lock);
    int w = 0, h = 0, f = 0;
    const uint8_t* p = nullptr;
    if (m_loaded)
    {
        const Glyph& glyph = GlyphOf(font, size, character);
        if (glyph.m_ok)
        {
            w = glyph.m_width;
            h = glyph.m_height;
            // Points into the cache, so the caller must not free it or use it after the server is
            // gone.
            p = glyph.m_pixels.data();
            f = 1;
        }
    }
    // Each output pointer may be null; on failure those given receive 0 or null.
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
    if (pixels != nullptr)
        *pixels = p;
    if (flag != nullptr)
        *flag = f;
    return f != 0;
}

CXFontServer& OsdFontServer()
{
    // Built on the first call; the language makes this initialisation safe across threads.
    static CXFontServer server;
    return server;
}
