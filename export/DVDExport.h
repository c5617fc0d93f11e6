// DVDExport: turns a list of recordings (and AVI files) into a DVD-Video
// folder and, on request, writes that folder to a disc or an ISO image. It
// probes every input, chooses the picture size and television standard,
// transcodes each input into one chapter (MpegEncoder), draws an animated
// chapter menu, has DVDSimpleWriter write "VIDEO_TS" and hands the folder
// to the DiscBurner.
// Threads: the owner (the DVD export dialog) calls Prepare, SetListener,
// Start, Stop and reads the messages after the end; the worker
// "DVDExport::ProcessingLoop" does the work and calls the listener.
#pragma once

#include "base/CLCThread.h"
#include "export/AviExportJob.h"
#include "export/DvdExportSettings.h"
#include "export/DvdTransformFilters.h"
#include "export/MpegEncoder.h"
#include "media/MediaResult.h"
#include "media/RecSourceState.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CSelvoRecFilter;
class DVDSimpleWriter;
class DiscBurner;
class QImage;
class QPainter;
struct StreamFrame;

// Progress of an export, called on the worker. Phases: 1 transcoding
// (index = chapter from 0), 2 burning, 3 finished.
class DvdExportListener
{
public:
    virtual void OnBurnStart() = 0;
    virtual void OnProgress(int phase, int index, double overall, double item) = 0;

protected:
    ~DvdExportListener() = default;
};

// One chapter of the disc.
struct DvdChapter
{
    std::string m_path, m_password, m_description;
    int64_t m_start = 0, m_end = -1;
    int m_width = 0, m_height = 0;
    int m_inputKind = 0;
    int32_t m_additional = 0;
    int64_t m_framePeriod = 0;
    int m_scaling = 1;
    bool m_avi = false;
};

// Width and height of the DVD picture for an input size.
void SnapDvdResolution(int& width, int& height);

// The rate and scale of the first video stream header ("strh" of type
// "vids") of an AVI file's first bytes; false when none is found.
bool ReadAviVideoRate(const uint8_t* data, size_t length, uint32_t& rate, uint32_t& scale);

// The menu geometry of a page: item rectangles, arrows, in picture pixels.
struct DvdMenuLayout
{
    struct Rect
    {
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    Rect area; // where the items go
    Rect cell; // width and minimum height of one item
    int spacing = 6;
    std::vector<Rect> items; // of the page
    bool previous = false, next = false;
    Rect previousArrow, nextArrow;
};

class DVDExport : public CLCThreadUser
{
public:
    DVDExport();
    ~DVDExport() override;
    DVDExport(const DVDExport&) = delete;
    DVDExport& operator=(const DVDExport&) = delete;

    // Copies the settings and builds the chapter list; false (with the
    // message kept) when there is nothing to export.
    bool Prepare(const DvdExportSettings& settings);
    void SetListener(DvdExportListener* listener) { m_listener = listener; }
    // How often the transcoding reports progress (250 ms; 0: each picture).
    void SetProgressInterval(std::chrono::milliseconds interval) { m_progressInterval = interval; }
    bool Start();
    void Stop(bool wait);
    // Holds the transcoding at its next picture until resumed or stopped
    // (while the operator is asked whether to cancel).
    void Pause(bool on);
    // Whether the worker is held by a pause now.
    bool IsHeld() const;
    bool IsRunning() const;
    bool WasStopped() const { return m_stop.load(); }

    // The messages of the failures, "\r\n" between them, untranslated, and
    // each one as text and argument for a translator.
    std::string GetErrorText() const;
    std::vector<ExportMessage> GetErrorMessages() const;

    bool CheckBurner(int burnerIndex, int64_t& freeBytes);
    bool ListBurners(std::vector<std::string>& names);
    HRESULT ReadRecordingInfo(const std::string& path, const std::string& password, RecordingInfo& info);

    // The menu drawn for page `page` (from 1) at animation picture
    // `picture`, or its button mask; for tests and previews.
    QImage RenderMenuPicture(int page, int picture, bool mask);
    // Target picture size after probing (0 before).
    int TargetWidth() const { return m_width; }
    int TargetHeight() const { return m_height; }
    const std::vector<DvdChapter>& Chapters() const { return m_chapters; }
    // Menu pages of the item list at a picture size.
    std::vector<DvdMenuLayout> LayoutMenu(int width, int height);

    int ProcessingLoop() override;

private:
    [[noreturn]] void Fail(int code, const char* message, const std::string& argument = std::string());
    void FreeParts();
    void CreateDvd();
    void ProbeInputs();
    void BuildMenu();
    void TranscodeChapters();
    void TranscodeAvi(size_t i, DvdChapter& c, double base, double weight);
    void TranscodeRecording(size_t i, DvdChapter& c, double base, double weight);
    void Burn();
    void OnFrame(const StreamFrame& frame);
    void Progress(int phase, int index, double overall, double item);
    void WaitWhilePaused();

    bool LoadBackground();
    void DrawBackground(QPainter& painter, int w, int h, int picture);
    void DrawItems(QPainter& painter, const DvdMenuLayout& page, size_t first, int picture);
    void DrawButtonMask(QPainter& painter, const DvdMenuLayout& page, size_t first);
    void DrawArrows(QPainter& painter, const DvdMenuLayout& page, bool mask);
    int FontPixels() const;

    DvdExportSettings m_settings;
    std::vector<DvdChapter> m_chapters;
    DvdExportListener* m_listener = nullptr;
    std::chrono::milliseconds m_progressInterval{250};
    CLCThread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_pauseLock;
    std::condition_variable m_pauseChanged;
    bool m_paused = false; // guarded by m_pauseLock
    bool m_held = false;   // guarded by m_pauseLock
    // The target folder when this export made it; cleared once the disc
    // is complete.
    std::string m_madeFolder;
    int m_width = 0, m_height = 0;
    double m_total = 0, m_done = 0;

    std::unique_ptr<CSelvoRecFilter> m_reader;
    std::unique_ptr<DVDSimpleWriter> m_writer;
    std::unique_ptr<EncodedDataSink> m_sink;
    std::unique_ptr<MpegEncoder> m_encoder;
    std::unique_ptr<DiscBurner> m_burner;
    std::mutex m_burnerLock; // guards m_burner against Stop from the owner
    std::unique_ptr<QImage> m_background;
    DvdOverlayRecord m_overlayRecord;
    bool m_overlayOn = false;

    mutable std::mutex m_errorLock;
    std::vector<ExportMessage> m_errors; // guarded by m_errorLock
};
