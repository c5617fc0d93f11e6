// The choices of a DVD export and the entries of its list, kept by the DVD
// export dialog, stored as "dvd_" rows of T_SETTINGS2 and copied into the
// export engine.
#pragma once

#include "media/OverlaySettings.h"

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

class CDBRecord;

struct DvdExportFileEntry
{
    std::string m_path;
    std::string m_password;
    std::string m_description;
    int64_t m_start = 0; // 100 ns since 1601; 0 the recording's start
    int64_t m_end = -1;  // -1 the recording's end
    uint8_t m_flag = 1;
};

struct DvdExportSettings
{
    DvdExportSettings();

    std::string m_folder;
    uint8_t m_burn = 0;
    uint8_t m_createFiles = 0;
    int32_t m_resolution = 0;
    uint8_t m_createMenu = 0;
    uint8_t m_createIntro = 0;
    std::string m_introFile;
    std::string m_introTitle;
    uint8_t m_createGoodbye = 0;
    std::string m_goodbyeFile;
    std::string m_goodbyeTitle;
    int32_t m_menuFrames = 24;
    std::string m_menuFontName = "arial"; // at most 31 characters
    int32_t m_menuFontHeight = 0;         // pixels
    int32_t m_menuFontWeight = 0;
    int32_t m_backgroundKind = 3; // 1 bitmap object, 2 image file, 3 built-in image
    std::string m_backgroundFile;
    std::string m_burnLabel;
    OverlaySettings m_overlay; // tag: 7 enabled, 0 not
    uint8_t m_showSecondName = 0;
    int32_t m_overlayColorScheme = 0;

    QImage m_backgroundBitmap; // the brand image, not stored
    int64_t m_bitRate = 4194304;
    int32_t m_burnerIndex = -1;
    int32_t m_aspectTolerance = 10;
    std::vector<DvdExportFileEntry> m_files;
    int64_t m_totalDuration = 0;
};

// The menu font height of a screen: 16 points.
int DefaultMenuFontHeight(int dpi);

// Loads every row (a missing one keeps its value), then applies the rules
// of a loaded record: menu frames other than 1 become 24, the background
// kind follows the file and the bitmap, the process-wide AVI codes and
// padding mode are set.
void LoadDvdExportSettings(CDBRecord& record, DvdExportSettings& settings);
// Writes the 33 stored choices.
void SaveDvdExportSettings(CDBRecord& record, DvdExportSettings& settings);
// 2 with an image file, else 1 with a bitmap object, else 3.
int BackgroundKindFor(const DvdExportSettings& settings);

// The AVI codes the engine accepts ("dvd_avi_fourcc"); empty: the reader's
// default list. Process-wide.
std::string DvdAviFourcc();
void SetDvdAviFourcc(const std::string& codes);
