// The information files of DVDSimpleWriter: "VTS_01_0.IFO" (title set: menu
// and title program chains, chapters, time map, cell and VOBU address maps)
// and "VIDEO_TS.IFO" (video manager: first-play command, title table,
// title-set attributes), each copied to its ".BUP" backup. All values are
// big-endian; sectors are 2048 bytes; an end address is the offset of a
// table's last byte from the table's start.
#include "export/DVDSimpleWriter.h"

#include "base/CSimpleFile.h"

#include <cstring>

namespace
{
// Turns the finished title and menu VOBU tables, chapters and pages into the navigation files that
// a player reads before any video. The title set is written first, then the manager, and each is
// duplicated once it is complete; a failure stops the sequence and is recorded as the writer's
// error. The title-set file is planned before it is written: table sizes give sector positions,
// the header stores them, and the tables must follow in the same order. Cells are derived once
// from the VOBU tables and then feed the program chains and address tables, so their numbers
// agree. Both writers build their bytes in the shared packet buffer, so they cannot run at the
// same time.
constexpr size_t kSector = 2048;

// Rounds up, so a partly filled sector counts as a whole one: 2048 bytes give 1, 2049 give 2, and
// 0 gives 0.
uint32_t SectorsOf(size_t bytes)
{
    return static_cast<uint32_t>((bytes + kSector - 1) / kSector);
}

// Video attributes: MPEG-2, 4:3, no pan-scan or letterbox; the standard from
// the height, the picture size code from the width (00 720, 01 704).
uint8_t VideoAttr0(int height)
{
    // A height other than 480 is described as the 625-line standard, matching the 25 pictures per
    // second used for the time map.
    return height == 480 ? 0x43 : 0x53;
}

uint8_t VideoAttr1(int width)
{
    return width == 704 ? 0x04 : 0x00;
}

// One cell of a program chain, as its VOBUs give it.
struct Cell
{
    size_t firstVobu, endVobu; // end: the next cell's first VOBU
    uint32_t firstSector, lastVobuSector, lastSector;
};

// Turns first-VOBU indices into cells, each ending where the next begins and the last at the
// table's end. The indices must rise strictly and stay below the table's count, because each cell
// reads its last VOBU at endVobu - 1. With starts 0 and 10 in a table of 25, the cells cover VOBUs
// 0 to 9 and 10 to 24.
std::vector<Cell> CellsOf(const std::vector<size_t>& firsts, const VobuTable& table)
{
    std::vector<Cell> cells;
    for (size_t i = 0; i < firsts.size(); ++i)
    {
        Cell c{};
        c.firstVobu = firsts[i];
        c.endVobu = i + 1 < firsts.size() ? firsts[i + 1] : table.Count();
        c.firstSector = table[c.firstVobu].startSector;
        c.lastVobuSector = table[c.endVobu - 1].startSector;
        // The table stores only start sectors, so a cell's last sector is one before the next
        // cell's start, or one before the end of the whole stream.
        c.lastSector = (c.endVobu < table.Count() ? table[c.endVobu].startSector : table.sectors) - 1;
        cells.push_back(c);
    }
    return cells;
}

// Pads the table to a sector boundary before writing, so the next table starts at its planned
// sector. The padding stays in the buffer, so callers clear it before building another table. A
// short write counts as failure.
bool WriteWhole(CSimpleFile& file, PacketBuffer& table)
{
    table.PadTo(kSector);
    return file.Write(table.Data(), static_cast<int64_t>(table.Size())) == static_cast<int64_t>(table.Size());
}

void CellAddressTable(PacketBuffer& p, const std::vector<Cell>& cells)
{
    p.Clear();
    p.Word16(1);
    p.Word16(0);
    // The end address covers the 8-byte header and 12 bytes per cell: three cells give 8 + 36 - 1
    // = 43.
    p.Word32(static_cast<uint32_t>(8 + 12 * cells.size() - 1));
    for (size_t i = 0; i < cells.size(); ++i)
    {
        p.Word16(1);
        // Cell numbers count from 1 and must match the position entries that end each program
        // chain.
        p.Byte(static_cast<uint32_t>(i + 1));
        p.Byte(0);
        p.Word32(cells[i].firstSector);
        p.Word32(cells[i].lastSector);
    }
}

void VobuAddressMap(PacketBuffer& p, const VobuTable& table)
{
    p.Clear();
    p.Word32(static_cast<uint32_t>(4 + 4 * table.Count() - 1));
    for (size_t i = 0; i < table.Count(); ++i)
        p.Word32(table[i].startSector);
}
} // namespace

// Does nothing after an earlier error. The second error argument tells which file failed: 1 for
// the title set, 2 for the manager.
void DVDSimpleWriter::WriteIfoFiles()
{
    if (m_error)
        return;
    const std::string vts = m_folder + "VTS_01_0.IFO";
    if (!WriteVtsIfo(vts) || !CopyFile(vts, m_folder + "VTS_01_0.BUP"))
    {
        SetError(kDvdCreateIfoFailed, 1);
        return;
    }
    const std::string vmg = m_folder + "VIDEO_TS.IFO";
    if (!WriteVmgIfo(vmg) || !CopyFile(vmg, m_folder + "VIDEO_TS.BUP"))
        SetError(kDvdCreateIfoFailed, 2);
}

// Copies in blocks of 128 KiB. Success is reported only after a read returns 0 and the flush
// succeeds, so an empty source gives an empty copy and true.
bool DVDSimpleWriter::CopyFile(const std::string& from, const std::string& to)
{
    CSimpleFile in, out;
    if (!in.Open(from, CSimpleFile::modeRead) ||
        !out.Open(to, CSimpleFile::modeWrite | CSimpleFile::modeCreate | CSimpleFile::shareExclusive))
        return false;
    std::vector<uint8_t> buffer(64 * kSector);
    for (;;)
    {
        const int64_t n = in.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
        if (n < 0)
            return false;
        if (n == 0)
            return out.Flush();
        if (out.Write(buffer.data(), n) != n)
            return false;
    }
}

// Works in two passes: it computes each table's size and sector, then writes the header and the
// tables in that order. A change to a table's contents needs the same change in its size formula,
// or the later tables move away from the sectors named in the header.
bool DVDSimpleWriter::WriteVtsIfo(const std::string& path)
{
    const bool hasMenu = !m_pages.empty();
    const size_t P = m_chapters.size();
    const size_t M = hasMenu ? m_pages.size() : 0;
    // Counts the chapters that need a cell command. The same two command kinds are tested when the
    // command table is filled and when the cells are numbered, so the three places must change
    // together.
    size_t K = 0;
    for (const auto& ch : m_chapters)
        if (ch.command == kDvdChapterCallRootMenu || ch.command == kDvdChapterJump)
            ++K;
    const size_t V = m_title.Count(), W = m_menu.Count();
    const uint32_t T = m_title.sectors, U = hasMenu ? m_menu.sectors : 0;
    // Time map: one entry per whole second of the title.
    const uint64_t fpsNum = m_height == 480 ? 30000 : 25, fpsDen = m_height == 480 ? 1001 : 1;
    // Integer division drops a last partial second. For example, 3000 pictures give 120 entries at
    // 25 pictures per second, but 100 at 30000/1001.
    const size_t mapEntries = static_cast<size_t>(uint64_t{kPicturesPerVobu} * V * fpsDen / fpsNum);

    const size_t sizePtt = 12 + 4 * P;
    // The fixed 252 bytes are an 8-byte header, an 8-byte chain pointer and the 236-byte chain
    // header. Then come the even-padded program map, the commands, and 24 plus 4 bytes per cell.
    // Three chapters with one command give 252 + 4 + 16 + 72 + 12 = 356.
    const size_t sizePgcit = 252 + (P + (P & 1)) + (8 + 8 * K) + 24 * P + 4 * P;
    // The language unit adds a second 8-byte header and 8-byte pointer, hence 268 instead of 252.
    // The 24 bytes are a command table with two commands.
    const size_t sizePgciUt = 268 + (M + (M & 1)) + 24 + 24 * M + 4 * M;
    const size_t sizeTmapt = 16 + 4 * mapEntries;
    const size_t sizeMenuCadt = 8 + 12 * M;
    const size_t sizeMenuAdmap = 4 + 4 * W;
    const size_t sizeCadt = 8 + 12 * P;
    const size_t sizeAdmap = 4 + 4 * V;

    // Sector 0 holds the header table, so the others start at 1. Without a menu, its tables take
    // no sectors and their positions stay 0.
    uint32_t at = 1;
    const uint32_t secPtt = at;
    at += SectorsOf(sizePtt);
    const uint32_t secPgcit = at;
    at += SectorsOf(sizePgcit);
    const uint32_t secPgciUt = hasMenu ? at : 0;
    at += hasMenu ? SectorsOf(sizePgciUt) : 0;
    const uint32_t secTmapt = at;
    at += SectorsOf(sizeTmapt);
    const uint32_t secMenuCadt = hasMenu ? at : 0;
    at += hasMenu ? SectorsOf(sizeMenuCadt) : 0;
    const uint32_t secMenuAdmap = hasMenu ? at : 0;
    at += hasMenu ? SectorsOf(sizeMenuAdmap) : 0;
    const uint32_t secCadt = at;
    at += SectorsOf(sizeCadt);
    const uint32_t secAdmap = at;
    at += SectorsOf(sizeAdmap);
    const uint32_t S = at;

    CSimpleFile file;
    if (!file.Open(path, CSimpleFile::modeWrite | CSimpleFile::modeCreate | CSimpleFile::shareExclusive))
        return false;
    PacketBuffer& p = m_packet;

    // VTSI_MAT.
    p.Zeros(kSector);
    std::memcpy(p.Data(), "DVDVIDEO-VTS", 12);
    // The last sector of the title set counts this file, the menu video, the title video and the
    // backup. With S = 10, U = 100 and T = 5000 it is 5119.
    p.Put32(0x00C, T + U + 2 * S - 1);
    p.Put32(0x01C, S - 1);
    p.Put16(0x020, 0x0011);
    p.Put32(0x080, 2047);
    p.Put32(0x0C0, hasMenu ? S : 0);
    // Video positions count from the start of the title set: the menu video follows this file, and
    // the title video follows the menu.
    p.Put32(0x0C4, hasMenu ? S + U : S);
    p.Put32(0x0C8, secPtt);
    p.Put32(0x0CC, secPgcit);
    p.Put32(0x0D0, secPgciUt);
    p.Put32(0x0D4, secTmapt);
    p.Put32(0x0D8, secMenuCadt);
    p.Put32(0x0DC, secMenuAdmap);
    p.Put32(0x0E0, secCadt);
    p.Put32(0x0E4, secAdmap);
    p.Data()[0x100] = VideoAttr0(m_height);
    // Menus are described as 720 wide, while the title uses its own width.
    p.Data()[0x101] = VideoAttr1(720);
    p.Put16(0x154, 1);
    p.Data()[0x200] = VideoAttr0(m_height);
    p.Data()[0x201] = VideoAttr1(m_width);
    if (!WriteWhole(file, p))
        return false;

    // VTS_PTT_SRPT.
    p.Clear();
    p.Word16(1);
    p.Word16(0);
    p.Word32(static_cast<uint32_t>(sizePtt - 1));
    p.Word32(12);
    for (size_t i = 1; i <= P; ++i)
    {
        p.Word16(1);
        // Chapter i points to program i of chain 1, which holds because the chain makes one
        // program per chapter.
        p.Word16(static_cast<uint32_t>(i));
    }
    if (!WriteWhole(file, p))
        return false;

    std::vector<size_t> firsts;
    for (const auto& ch : m_chapters)
        firsts.push_back(ch.firstVobu);
    const std::vector<Cell> titleCells = CellsOf(firsts, m_title);
    firsts.clear();
    for (const auto& page : m_pages)
        firsts.push_back(page.firstVobu);
    const std::vector<Cell> menuCells = hasMenu ? CellsOf(firsts, m_menu) : std::vector<Cell>{};

    // A program chain over its cells; `commands` is its command table.
    const auto chain =
        [&](const std::vector<Cell>& cells, const PacketBuffer& commands, uint32_t pictures, bool menu)
    {
        const size_t C = cells.size();
        const size_t start = p.Size();
        p.Fill(0, 236);
        // This pointer is used only before more bytes are appended; later fields go through p with
        // offsets from start.
        uint8_t* g = p.Data() + start;
        // Programs and cells have equal counts because each cell is its own program. Each count is
        // one byte, so there must be fewer than 256 chapters or pages.
        g[2] = static_cast<uint8_t>(C);
        g[3] = static_cast<uint8_t>(C);
        BcdTime(pictures, g + 4);
        p.Put32(start + 28, 0x80000000);
        for (size_t i = 0; i < 16; ++i)
        {
            const uint32_t rgb = m_palette[i];
            const int r = static_cast<int>(rgb >> 16 & 0xFF), gr = static_cast<int>(rgb >> 8 & 0xFF),
                      b = static_cast<int>(rgb & 0xFF);
            // Converts RGB to video-range values in thousandths; the added 16500 and 128500 are
            // the offsets 16 and 128 plus a half for rounding. White gives 235, 128, 128 and black
            // 16, 128, 128. No sum goes negative, so the division rounds correctly. The stored
            // order is Y, Cr, Cb.
            const int y = (257 * r + 504 * gr + 98 * b + 16500) / 1000;
            const int cr = (439 * r - 368 * gr - 71 * b + 128500) / 1000;
            const int cb = (-148 * r - 291 * gr + 439 * b + 128500) / 1000;
            p.Put32(start + 164 + 4 * i, static_cast<uint32_t>(y & 0xFF) << 16 |
                                             static_cast<uint32_t>(cr & 0xFF) << 8 |
                                             static_cast<uint32_t>(cb & 0xFF));
        }
        const size_t programMap = C + (C & 1);
        // Four offsets follow: commands, program map, cell playback and cell position. With three
        // cells and 16 command bytes they are 236, 252, 256 and 328.
        p.Put16(start + 228, 236);
        p.Put16(start + 230, static_cast<uint32_t>(236 + commands.Size()));
        p.Put16(start + 232, static_cast<uint32_t>(236 + commands.Size() + programMap));
        p.Put16(start + 234, static_cast<uint32_t>(236 + commands.Size() + programMap + 24 * C));
        p.Bytes(commands.Data(), commands.Size());
        for (size_t i = 1; i <= C; ++i)
            p.Byte(static_cast<uint32_t>(i));
        // The pad byte keeps the cell entries at an even offset and is already counted in
        // programMap.
        if (C & 1)
            p.Byte(0);
        // Numbers the commands in chapter order, the order in which they were put into the table;
        // 0 means no command. Chapters with none, jump, none and call get 0, 1, 0 and 2.
        uint32_t commandNumber = 0;
        for (size_t i = 0; i < C; ++i)
        {
            const Cell& c = cells[i];
            p.Byte(0x02);
            p.Byte(0x00);
            p.Byte(menu ? 255 : 0);
            uint32_t number = 0;
            if (!menu && (m_chapters[i].command == kDvdChapterCallRootMenu ||
                          m_chapters[i].command == kDvdChapterJump))
                number = ++commandNumber;
            p.Byte(number);
            uint8_t bcd[4];
            // A cell's playing time comes from its VOBU count, so it assumes each VOBU holds the
            // full number of pictures.
            BcdTime(static_cast<uint64_t>(c.endVobu - c.firstVobu) * kPicturesPerVobu, bcd);
            p.Bytes(bcd, 4);
            p.Word32(c.firstSector);
            p.Word32(0);
            p.Word32(c.lastVobuSector);
            p.Word32(c.lastSector);
        }
        for (size_t i = 1; i <= C; ++i)
        {
            p.Word16(1);
            p.Byte(0);
            p.Byte(static_cast<uint32_t>(i));
        }
    };

    // VTS_PGCIT: the title's chain.
    PacketBuffer commands;
    // The first three words count the commands of each group, and here only the third, for cells,
    // is used. The table is built even when K is 0; it is then just this 8-byte header.
    commands.Word16(0);
    commands.Word16(0);
    commands.Word16(static_cast<uint32_t>(K));
    commands.Word16(static_cast<uint32_t>(8 + 8 * K - 1));
    for (const auto& ch : m_chapters)
    {
        if (ch.command == kDvdChapterCallRootMenu)
        {
            // This command keeps only the low byte of the argument, while the jump below stores 16
            // bits, high byte first: 258 becomes 0x01, 0x02.
            const uint8_t c[8] = {0x30, 0x08, 0x00, 0x00, static_cast<uint8_t>(ch.argument),
                                  0x83, 0x00, 0x00};
            commands.Bytes(c, 8);
        }
        else if (ch.command == kDvdChapterJump)
        {
            const uint8_t c[8] = {0x30,
                                  0x05,
                                  static_cast<uint8_t>(ch.argument >> 8),
                                  static_cast<uint8_t>(ch.argument),
                                  0x00,
                                  0x01,
                                  0x00,
                                  0x00};
            commands.Bytes(c, 8);
        }
    }
    p.Clear();
    p.Word16(1);
    p.Word16(0);
    p.Word32(static_cast<uint32_t>(sizePgcit - 1));
    p.Word32(0x81000000);
    // The chain starts 16 bytes into the table, right after this header and pointer.
    p.Word32(16);
    chain(titleCells, commands, m_title.pictures, false);
    if (!WriteWhole(file, p))
        return false;

    if (hasMenu)
    {
        // VTSM_PGCI_UT: one language unit with the root menu's chain.
        commands.Clear();
        // The menu's two commands are counted in the first group, not in the cell group, so its
        // cells keep command number 0.
        commands.Word16(2);
        commands.Word16(0);
        commands.Word16(0);
        commands.Word16(8 + 16 - 1);
        const uint8_t pre[16] = {0x51, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
                                 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01};
        commands.Bytes(pre, 16);
        p.Clear();
        p.Word16(1);
        p.Word16(0);
        p.Word32(static_cast<uint32_t>(sizePgciUt - 1));
        p.Byte('e');
        p.Byte('n');
        p.Byte(0x00);
        p.Byte(0x80);
        p.Word32(16);
        p.Word16(1);
        p.Word16(0);
        // The unit's end address counts from the unit's start, 16 bytes into the table. With one
        // page the table is 322 bytes, so the two end addresses are 321 and 305.
        p.Word32(static_cast<uint32_t>(sizePgciUt - 16 - 1));
        p.Word32(0x83000000);
        // Also relative to the unit, so the chain starts at byte 32 of the table.
        p.Word32(16);
        chain(menuCells, commands, m_menu.pictures, true);
        if (!WriteWhole(file, p))
            return false;
    }

    // VTS_TMAPT.
    p.Clear();
    p.Word16(1);
    p.Word16(0);
    p.Word32(static_cast<uint32_t>(sizeTmapt - 1));
    p.Word32(12);
    p.Byte(1);
    p.Byte(0);
    // The count is a 16-bit field, so it holds at most 65535 seconds.
    p.Word16(static_cast<uint32_t>(mapEntries));
    for (size_t i = 0; i < mapEntries; ++i)
    {
        // Converts second i to a picture and then to the VOBU holding it. With 12 pictures per
        // VOBU at 25 per second, second 2 is picture 50, in VOBU 4. An empty title has no entries,
        // so V - 1 is never computed from 0.
        const size_t vobu = static_cast<size_t>(i * fpsNum / (fpsDen * kPicturesPerVobu));
        p.Word32(m_title[std::min(vobu, V - 1)].startSector);
    }
    if (!WriteWhole(file, p))
        return false;

    if (hasMenu)
    {
        CellAddressTable(p, menuCells);
        if (!WriteWhole(file, p))
            return false;
        VobuAddressMap(p, m_menu);
        if (!WriteWhole(file, p))
            return false;
    }
    CellAddressTable(p, titleCells);
    if (!WriteWhole(file, p))
        return false;
    VobuAddressMap(p, m_title);
    if (!WriteWhole(file, p))
        return false;
    // Compares the real length with the planned S sectors, so a size formula that differs from its
    // table by whole sectors makes the call fail.
    const bool ok =
        file.Flush() && file.GetLength() == static_cast<int64_t>(S) * static_cast<int64_t>(kSector);
    file.Close();
    return ok;
}

// Builds three sectors in one zeroed buffer and writes them at once: header with first-play chain,
// title table, title-set attributes. Fields not set stay 0.
bool DVDSimpleWriter::WriteVmgIfo(const std::string& path)
{
    CSimpleFile file;
    if (!file.Open(path, CSimpleFile::modeWrite | CSimpleFile::modeCreate | CSimpleFile::shareExclusive))
        return false;
    PacketBuffer& p = m_packet;
    p.Zeros(3 * kSector);
    uint8_t* d = p.Data();
    // VMGI_MAT.
    std::memcpy(d, "DVDVIDEO-VMG", 12);
    // Three sectors here and three in the backup make 5 the last sector of the manager.
    p.Put32(0x00C, 5);
    p.Put32(0x01C, 2);
    p.Put16(0x020, 0x0011);
    p.Put32(0x022, 0);
    p.Put16(0x026, 1);
    p.Put16(0x028, 1);
    d[0x02A] = 1;
    p.Put16(0x03E, 1);
    std::memcpy(d + 0x040, "Varnoke DVD ", 12);
    // The header ends with the first-play chain: 1024 + 236 + 8 + 8 = 1276 bytes, so its last byte
    // is 1275.
    p.Put32(0x080, 1275);
    p.Put32(0x084, 1024);
    p.Put32(0x0C4, 1);
    p.Put32(0x0D0, 2);
    d[0x100] = VideoAttr0(m_height);
    // First-play chain: no programs, one pre-command.
    BcdTime(0, d + 0x404);
    p.Put16(0x400 + 228, 236);
    p.Put16(0x4EC, 1);
    p.Put16(0x4EC + 6, 15);
    const uint8_t toMenu[8] = {0x30, 0x06, 0x00, 0x01, 0x01, 0x83, 0x00, 0x00};
    const uint8_t toTitle[8] = {0x30, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    // The single command, placed after the 8-byte command header at 0x4EC, decides whether
    // playback starts in the menu or the title.
    std::memcpy(d + 0x4F4, m_startWithMenu ? toMenu : toTitle, 8);
    // TT_SRPT.
    size_t o = kSector;
    p.Put16(o, 1);
    p.Put32(o + 4, 19);
    d[o + 8] = 0x3C;
    d[o + 9] = 1;
    // This must equal the chapter count of the title set's own chapter table.
    p.Put16(o + 10, static_cast<uint32_t>(m_chapters.size()));
    d[o + 14] = 1;
    d[o + 15] = 1;
    // The title set starts at sector 6, right after the manager and its backup; a longer manager
    // would change this value too.
    p.Put32(o + 16, 6);
    // VTS_ATRT.
    o = 2 * kSector;
    p.Put16(o, 1);
    p.Put32(o + 4, 787);
    p.Put32(o + 8, 12);
    // The entry starts at byte 12 and is 776 bytes long, so it ends at 775 within itself and at
    // 787 in the table.
    p.Put32(o + 12, 775);
    d[o + 20] = VideoAttr0(m_height);
    d[o + 21] = VideoAttr1(720);
    // From o + 20 the entry mirrors the title set's header from 0x100: 0x154 falls at 20 + 84 =
    // 104 and 0x200 at 20 + 256 = 276. Values set here must match those written there.
    p.Put16(o + 22 + 82, 1);
    d[o + 22 + 82 + 2 + 170] = VideoAttr0(m_height);
    d[o + 22 + 82 + 2 + 170 + 1] = VideoAttr1(m_width);
    const bool ok = file.Write(p.Data(), static_cast<int64_t>(p.Size())) == static_cast<int64_t>(p.Size()) &&
                    file.Flush();
    file.Close();
    return ok;
}
