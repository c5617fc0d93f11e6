// The player window's video-processing options and their row in the
// settings database.
#include "playback/CPlayerWnd.h"

#include "db/CDBLink.h"
#include "db/CDBRecord.h"
#include "db/CDBTransaction.h"
#include "db/DBDefs.h"
#include "playback/DisplayEngineIfc.h"

// Loads, saves and applies a display's video-processing options. Loading reduces the stored flags
// to 0 or 1 and parses the dewarping text into m_dewarp; a missing row leaves the options
// unchanged and still counts as success. The options hold just a bare pointer to that text, so
// GetDewarpingParameters must run again after the text changes and before the options are used, as
// loading and queueing both do.
bool CPlayerWnd::LoadVideoProcessing(CDBLink& link)
{
    CDBRecord record(&link);
    if (record.Query("SELECT * FROM T_VIDEO_PROCESSING WHERE VP_DISPLAY_ID = %d;", m_displayId) != kDBOk)
        return false;
    if (record.IsEmpty())
        return true;
    auto word = [&](const char* name) { return static_cast<uint32_t>(record.GetField(name).AsInt64()); };
    m_videoProcessing.enabled = word("VP_ENABLED") != 0 ? 1 : 0;
    // Any stored mode other than 1 loads as 0; a 2, for example, becomes 0.
    m_videoProcessing.mode = word("VP_MODE") == 1 ? 1 : 0;
    m_videoProcessing.image_samples = word("VP_IMAGE_SAMPLES");
    m_videoProcessing.brightness_gain = word("VP_BRIGHTNESS_GAIN");
    m_videoProcessing.noise_reduction = word("VP_NOISE_REDUCTION") != 0 ? 1 : 0;
    m_dewarp.Parse(record.GetField("VP_DEWARPING_PARAMETERS").AsString());
    // The stored parameters go back with the next save of the row.
    GetDewarpingParameters();
    return true;
}

int CPlayerWnd::SaveVideoProcessing(CDBLink& link)
{
    CDBTransaction transaction(&link, false, nullptr, false, false);
    int rc = transaction.Begin();
    if (rc != kDBOk)
        return rc;
    const VideoProcessingOptions& o = m_videoProcessing;
    CDBRecord record(&link);
    // SQLite's %Q quotes the text and doubles the quotes inside it. It would turn a null pointer
    // into SQL NULL, so an empty string is passed instead.
    rc = record.Query("REPLACE INTO T_VIDEO_PROCESSING(VP_DISPLAY_ID,VP_ENABLED,VP_MODE,VP_IMAGE_SAMPLES,"
                      "VP_BRIGHTNESS_GAIN,VP_NOISE_REDUCTION,VP_DEWARPING_PARAMETERS) VALUES(%d,%d,%d,%d,%d,%d,%Q);",
                      m_displayId, static_cast<int>(o.enabled), static_cast<int>(o.mode),
                      static_cast<int>(o.image_samples), static_cast<int>(o.brightness_gain),
                      static_cast<int>(o.noise_reduction), o.dewarp_text != nullptr ? o.dewarp_text : "");
    if (rc != kDBOk)
        return rc; // rolled back
    return transaction.Commit();
}

const char* CPlayerWnd::GetDewarpingParameters()
{
    m_videoProcessing.dewarp_text = m_dewarp.m_text.c_str();
    return m_videoProcessing.dewarp_text;
}

void CPlayerWnd::QueueVideoProcessing()
{
    if (m_engine == nullptr)
        return;
    const char* text = GetDewarpingParameters();
    m_engine->QueueVideoProcessingOptions(m_displayId, m_videoProcessing, text);
}
