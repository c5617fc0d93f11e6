// Reads a written DVD-Video folder back through libdvdread: both IFO files
// with every table, and the navigation pack of every VOBU of both domains.
// libdvdread's own complaints (its CHECK_VALUE lines, through the logger
// callback or on standard error) count as problems.
#include "tests/export/DvdTestUtil.h"

#include "base/StringUtils.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/nav_read.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Called by libdvdread with the pointer that ReadDvd gave to DVDOpen2, so that SDvdRead has to
// stay in place until DVDClose. Warnings and errors become problems; text beyond 511 characters is
// cut.
void LogProblem(void* priv, dvd_logger_level_t level, const char* format, va_list args)
{
    if (level == DVD_LOGGER_LEVEL_DEBUG || level == DVD_LOGGER_LEVEL_INFO)
        return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    static_cast<SDvdRead*>(priv)->problems.push_back(std::string("libdvdread: ") + line);
}

// Standard error caught into a file while navRead_* run.
class StderrCapture
{
public:
    // From here until Finish, file descriptor 2 leads to a temporary file. If that file can't be
    // created, standard error stays where it was and Finish returns an empty text.
    StderrCapture()
    {
        // Text buffered earlier has to reach the real standard error before the descriptor is
        // switched.
        std::fflush(stderr);
        m_saved = ::dup(2);
        std::snprintf(m_path, sizeof m_path, "/tmp/qb-dvdread-XXXXXX");
        m_fd = ::mkstemp(m_path);
        if (m_fd >= 0)
            ::dup2(m_fd, 2);
    }
    // Restores standard error and returns what was written meanwhile. Call it once for each
    // object, on every path, since no destructor does the restoring.
    std::string Finish()
    {
        // Pushes buffered complaints into the file while descriptor 2 still points there.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        std::string text;
        if (m_fd >= 0)
        {
            ::lseek(m_fd, 0, SEEK_SET);
            // Descriptor 2 was a duplicate of m_fd and shared its file position, which now stands
            // at the end of the text; hence the seek to the start before reading.
            char buf[4096];
            ssize_t n;
            while ((n = ::read(m_fd, buf, sizeof buf)) > 0)
                text.append(buf, static_cast<size_t>(n));
            ::close(m_fd);
            ::unlink(m_path);
        }
        return text;
    }

private:
    int m_saved = -1, m_fd = -1;
    char m_path[64];
};

// Copies the cells out of the chain, so the result stays valid after ifoClose frees it. A null
// chain gives an empty list.
std::vector<SDvdCell> CellsOf(const pgc_t* pgc)
{
    std::vector<SDvdCell> cells;
    if (!pgc)
        return cells;
    for (int i = 0; i < pgc->nr_of_cells; ++i)
    {
        const cell_playback_t& c = pgc->cell_playback[i];
        cells.push_back(
            SDvdCell{c.first_sector, c.last_sector, c.last_vobu_start_sector, c.cell_cmd_nr, c.still_time});
    }
    return cells;
}

std::vector<uint32_t> VobusOf(const vobu_admap_t* map)
{
    std::vector<uint32_t> v;
    if (!map)
        return v;
    // last_byte is the offset of the table's final byte, header included, and each entry takes
    // four bytes. With the 4-byte header, a last_byte of 43 means (44 - 4) / 4 = 10 VOBUs.
    const size_t n = (map->last_byte + 1 - VOBU_ADMAP_SIZE) / 4;
    v.assign(map->vobu_start_sectors, map->vobu_start_sectors + n);
    return v;
}

// Reads and checks the navigation pack of every VOBU of one domain.
void ReadNav(SDvdRead& r, dvd_reader_t* dvd, dvd_read_domain_t domain, const std::vector<uint32_t>& vobus,
             const std::vector<SDvdCell>& cells, std::vector<SDvdNav>& out, bool menu)
{
    // Title set 1 is the one whose IFO ReadDvd opens, so the sectors in `vobus` count from the
    // start of this file.
    dvd_file_t* file = DVDOpenFile(dvd, 1, domain);
    if (!file)
    {
        r.problems.push_back("cannot open the VOBs");
        return;
    }
    // The size is in blocks of 2048 bytes, the same unit as the sectors, and serves as the end of
    // the last VOBU.
    const ssize_t blocks = DVDFileSize(file);
    unsigned char buf[2048];
    // No path may leave the function between this line and Finish; the checks in the loop use
    // `continue` for that reason.
    StderrCapture capture;
    for (size_t i = 0; i < vobus.size(); ++i)
    {
        const uint32_t sector = vobus[i];
        if (DVDReadBlocks(file, static_cast<int>(sector), 1, buf) != 1)
        {
            r.problems.push_back(StringFormat("VOBU %zu: sector %u unreadable", i, sector));
            continue;
        }
        // The pack header takes 14 bytes, the system header runs to 38, and the two private
        // packets start at 38 and 1024. The byte after each 6-byte packet header tells them apart:
        // 0 at 44 for PCI, 1 at 1030 for DSI. Anything else is rejected before the parsers see it.
        const uint8_t packStart[4] = {0, 0, 1, 0xBA}, system[4] = {0, 0, 1, 0xBB}, pes[4] = {0, 0, 1, 0xBF};
        if (std::memcmp(buf, packStart, 4) || std::memcmp(buf + 14, system, 4) ||
            std::memcmp(buf + 38, pes, 4) || std::memcmp(buf + 1024, pes, 4) || buf[44] != 0 ||
            buf[1030] != 1)
        {
            r.problems.push_back(StringFormat("VOBU %zu: sector %u is not a navigation pack", i, sector));
            continue;
        }
        pci_t pci;
        dsi_t dsi;
        // The data begins one byte past those markers, at 45 (0x2D) and 1031 (0x407).
        navRead_PCI(&pci, buf + 0x2D);
        navRead_DSI(&dsi, buf + 0x407);
        SDvdNav nav;
        nav.sector = sector;
        nav.cell = dsi.dsi_gi.vobu_c_idn;
        nav.buttons = pci.hli.hl_gi.btn_ns;
        nav.nextVobu = dsi.vobu_sri.next_vobu;
        nav.prevVobu = dsi.vobu_sri.prev_vobu;
        // Both halves of the pack record the sector they lie in, so a pack written at the wrong
        // place shows up here.
        if (pci.pci_gi.nv_pck_lbn != sector || dsi.dsi_gi.nv_pck_lbn != sector)
            r.problems.push_back(StringFormat("VOBU %zu: nv_pck_lbn %u/%u, sector %u", i,
                                              pci.pci_gi.nv_pck_lbn, dsi.dsi_gi.nv_pck_lbn, sector));
        // A VOBU reaches to the start of the next one. vobu_ea is its last sector relative to its
        // first: from 100 with the next at 150, it is 49.
        const uint32_t end = i + 1 < vobus.size() ? vobus[i + 1] : static_cast<uint32_t>(blocks);
        if (dsi.dsi_gi.vobu_ea != end - sector - 1)
            r.problems.push_back(
                StringFormat("VOBU %zu: vobu_ea %u, expected %u", i, dsi.dsi_gi.vobu_ea, end - sector - 1));
        // The cell the VOBU lies in, from the program chain.
        int cell = 0;
        for (size_t c = 0; c < cells.size(); ++c)
            if (sector >= cells[c].firstSector && sector <= cells[c].lastSector)
                cell = static_cast<int>(c) + 1;
        // Cell ids count from 1; 0 here means that no cell of the chain covers the sector, and the
        // link checks below are then skipped.
        if (cell != nav.cell)
            r.problems.push_back(StringFormat("VOBU %zu: cell id %u, chain says %d", i, nav.cell, cell));
        if (cell > 0)
        {
            const SDvdCell& c = cells[static_cast<size_t>(cell) - 1];
            const bool lastInCell = sector == c.lastVobuSector;
            // Links stay within a cell: its last VOBU carries 0x3FFFFFFF for "none". Otherwise the
            // top bit marks a valid link and the rest is the distance in sectors, so from 100 to
            // 150 it is 0x80000032.
            const uint32_t expectNext = lastInCell ? 0x3FFFFFFF : 0x80000000u | (end - sector);
            if (nav.nextVobu != expectNext)
                r.problems.push_back(
                    StringFormat("VOBU %zu: next_vobu %08x, expected %08x", i, nav.nextVobu, expectNext));
            const bool firstInCell = sector == c.firstSector;
            const uint32_t expectPrev = firstInCell ? 0x3FFFFFFF : 0x80000000u | (sector - vobus[i - 1]);
            if (nav.prevVobu != expectPrev)
                r.problems.push_back(
                    StringFormat("VOBU %zu: prev_vobu %08x, expected %08x", i, nav.prevVobu, expectPrev));
            // Each menu cell is a page, and its buttons are collected once, from the cell's first
            // VOBU.
            if (menu && firstInCell)
            {
                std::vector<uint8_t> cmds;
                std::vector<DvdRect> rects;
                for (int b = 0; b < nav.buttons; ++b)
                {
                    const btni_t& btn = pci.hli.btnit[b];
                    // Commands are joined without separators: button b of the page owns the bytes
                    // from b * 8 to b * 8 + 7.
                    cmds.insert(cmds.end(), btn.cmd.bytes, btn.cmd.bytes + 8);
                    // The disc stores the last column and line inside the button, while DvdRect
                    // wants the ones past it: an x_end of 119 becomes a right edge of 120.
                    rects.push_back(DvdRect{static_cast<int>(btn.x_start), static_cast<int>(btn.y_start),
                                            static_cast<int>(btn.x_end) + 1,
                                            static_cast<int>(btn.y_end) + 1});
                }
                r.buttonCommands.push_back(cmds);
                r.buttonRects.push_back(rects);
            }
        }
        // Packs that were unreadable or had wrong markers are missing here, so `out` can be
        // shorter than `vobus` and its indexes can differ.
        out.push_back(nav);
    }
    const std::string complaints = capture.Finish();
    if (!complaints.empty())
        r.problems.push_back("navRead: " + complaints);
    DVDCloseFile(file);
}
} // namespace

// Counterpart of the stub in DvdTestUtil.cpp, which is compiled only without QB_HAVE_DVDREAD; one
// build can link just one of the two.
bool HaveDvdRead()
{
    return true;
}

// Copies everything wanted from the IFO tables into `r`, closes the IFOs, then walks the
// navigation packs with those copies. Early failures are listed in `problems` with `opened` left
// false.
SDvdRead ReadDvd(const std::string& folder)
{
    SDvdRead r;
    dvd_logger_cb logger{LogProblem};
    dvd_reader_t* dvd = DVDOpen2(&r, &logger, folder.c_str());
    if (!dvd)
    {
        r.problems.push_back("DVDOpen failed");
        return r;
    }
    // What DVDOpen says of a folder (no drive, no CSS) is no fault of the disc.
    r.problems.clear();
    // Number 0 is the disc's own IFO, VIDEO_TS.IFO, and 1 is that of the first title set.
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    ifo_handle_t* vts = ifoOpen(dvd, 1);
    if (!vmg || !vts)
    {
        r.problems.push_back("ifoOpen failed");
        if (vmg)
            ifoClose(vmg);
        if (vts)
            ifoClose(vts);
        DVDClose(dvd);
        return r;
    }
    // Set once both IFOs have parsed; it doesn't mean that `problems` is empty.
    r.opened = true;
    if (vmg->tt_srpt)
    {
        r.titles = vmg->tt_srpt->nr_of_srpts;
        if (r.titles > 0)
            r.chapters = vmg->tt_srpt->title[0].nr_of_ptts;
    }
    // The 8 bytes of the first pre-command are kept raw for the tests to compare.
    if (vmg->first_play_pgc && vmg->first_play_pgc->command_tbl &&
        vmg->first_play_pgc->command_tbl->nr_of_pre > 0)
        std::memcpy(r.firstPlay, vmg->first_play_pgc->command_tbl->pre_cmds[0].bytes, 8);
    else
        r.problems.push_back("no first-play command");
    if (vts->vts_ptt_srpt && vts->vts_ptt_srpt->nr_of_srpts > 0)
        r.vtsChapters = vts->vts_ptt_srpt->title[0].nr_of_ptts;
    // This pointer and `menu` lead into memory owned by `vts` and must not be used after
    // ifoClose(vts).
    const pgc_t* title =
        vts->vts_pgcit && vts->vts_pgcit->nr_of_pgci_srp ? vts->vts_pgcit->pgci_srp[0].pgc : nullptr;
    r.titleCells = CellsOf(title);
    if (title)
    {
        // The top two bits hold the frame rate code and the lower six the frame count in decimal
        // digits: 0x52 leaves 0x40.
        r.frameRateBits = title->playback_time.frame_u & 0xC0;
        r.palette0 = title->palette[0];
    }
    // Stays null on a disc without a menu, which gives an empty cell list and skips the menu's
    // address table check.
    const pgc_t* menu = nullptr;
    if (vts->pgci_ut && vts->pgci_ut->nr_of_lus && vts->pgci_ut->lu[0].pgcit &&
        vts->pgci_ut->lu[0].pgcit->nr_of_pgci_srp)
        menu = vts->pgci_ut->lu[0].pgcit->pgci_srp[0].pgc;
    r.menuCells = CellsOf(menu);
    if (vts->vts_tmapt && vts->vts_tmapt->nr_of_tmaps)
        r.mapEntries = vts->vts_tmapt->tmap[0].nr_of_entries;
    r.titleVobus = VobusOf(vts->vts_vobu_admap);
    r.menuVobus = VobusOf(vts->menu_vobu_admap);
    // The cell address tables must agree with the chains.
    const auto sameCells = [&](const c_adt_t* adt, const std::vector<SDvdCell>& cells, const char* what)
    {
        if (!adt)
        {
            if (!cells.empty())
                r.problems.push_back(std::string(what) + ": no cell address table");
            return;
        }
        // Same reckoning as in VobusOf with an 8-byte header and 12-byte entries: a last_byte of
        // 31 gives 24 / 12 = 2 cells.
        const size_t n = (adt->last_byte + 1 - C_ADT_SIZE) / sizeof(cell_adr_t);
        if (n != cells.size())
            r.problems.push_back(StringFormat("%s: %zu cell addresses for %zu cells", what, n, cells.size()));
        // The shorter length bounds the loop, so after a count mismatch the cells that both sides
        // have are still compared.
        for (size_t i = 0; i < std::min(n, cells.size()); ++i)
            if (adt->cell_adr_table[i].start_sector != cells[i].firstSector ||
                adt->cell_adr_table[i].last_sector != cells[i].lastSector)
                r.problems.push_back(StringFormat("%s: cell %zu addresses differ", what, i + 1));
    };
    sameCells(vts->vts_c_adt, r.titleCells, "title");
    if (menu)
        sameCells(vts->menu_c_adt, r.menuCells, "menu");
    // `dvd` has to stay open, as ReadNav reads the VOBs through it.
    ifoClose(vmg);
    ifoClose(vts);

    ReadNav(r, dvd, DVD_READ_TITLE_VOBS, r.titleVobus, r.titleCells, r.titleNav, false);
    // A disc may lack menu VOBs, whereas the title's must open, so that call is made without a
    // condition.
    if (!r.menuVobus.empty())
        ReadNav(r, dvd, DVD_READ_MENU_VOBS, r.menuVobus, r.menuCells, r.menuNav, true);
    DVDClose(dvd);
    return r;
}
