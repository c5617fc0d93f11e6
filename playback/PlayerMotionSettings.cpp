// The player window's motion-detector settings in the settings database:
// one T_MOTION_DETECTOR row and its zones per display, and the
// configuration dialog the window opens over itself.
#include "playback/CPlayerWnd.h"

#include "db/CDBLink.h"
#include "db/CDBRecord.h"
#include "db/CDBTransaction.h"
#include "db/DBDefs.h"
#include "playback/DisplayEngineIfc.h"

namespace
{
// Moves a display's motion-detector values and zones between the database and the detector inside
// m_motion, and opens the configuration dialog through a callback set from outside. Rows are found
// by the display id, and a save writes the settings row and the zones in one transaction. The
// callback sits in this function's static, shared by all player windows and built on first use, so
// it does not depend on the order of static initialization.
CPlayerWnd::MotionConfigOpener& ConfigOpener()
{
    static CPlayerWnd::MotionConfigOpener opener;
    return opener;
}
} // namespace

bool CPlayerWnd::LoadMotionSettings(CDBLink& link)
{
    MotionDetectorEngine& detector = m_motion.Detector();
    // These values reach the detector when the display has no row yet; the skipped-frames count
    // then keeps its present value.
    double sensitivity = 1.0, suppression = 0.0, threshold = 25.5;
    CDBRecord record(&link);
    if (record.Query("SELECT * FROM T_MOTION_DETECTOR WHERE MD_ID = %d;", m_displayId) != kDBOk)
        return false;
    if (!record.IsEmpty())
    {
        sensitivity = record.GetField("MD_SENSITIVITY").AsDouble();
        suppression = record.GetField("MD_SUPPRESSION").AsDouble();
        threshold = record.GetField("MD_THRESHOLD").AsDouble();
        m_motion.SetSkippedFrames(static_cast<int>(record.GetField("MD_SKIPPED_FRAMES").AsInt64()));
    }
    detector.SetSensitivity(sensitivity);
    detector.SetSuppression(suppression);
    detector.SetThreshold(threshold);
    CDBRecord zones(&link);
    if (zones.Query("SELECT * FROM T_MOTION_DETECTOR_ZONE WHERE MDZ_MD_ID = %d;", m_displayId) != kDBOk)
        return false;
    // The old zones go only after the query has succeeded, so a failed read keeps them, although
    // the three values above are already replaced.
    detector.ClearZones();
    for (; !zones.IsEmpty(); zones.Next())
        detector.AddZone(static_cast<int32_t>(zones.GetField("MDZ_LEFT").AsInt64()),
                         static_cast<int32_t>(zones.GetField("MDZ_TOP").AsInt64()),
                         static_cast<int32_t>(zones.GetField("MDZ_RIGHT").AsInt64()),
                         static_cast<int32_t>(zones.GetField("MDZ_BOTTOM").AsInt64()));
    return true;
}

int CPlayerWnd::SaveMotionSettings(CDBLink& link)
{
    const MotionDetectorEngine& detector = m_motion.Detector();
    CDBTransaction transaction(&link, false, nullptr, false, false);
    int rc = transaction.Begin();
    if (rc != kDBOk)
        return rc;
    CDBRecord record(&link);
    // The three factors are stored with two decimals, so a sensitivity of 0.256 comes back as
    // 0.26.
    rc = record.Query("REPLACE INTO T_MOTION_DETECTOR(MD_ID,MD_SENSITIVITY,MD_SUPPRESSION,MD_THRESHOLD,"
                      "MD_SKIPPED_FRAMES) VALUES(%d,%.2f,%.2f,%.2f,%d);",
                      m_displayId, detector.GetSensitivity(), detector.GetSuppression(),
                      detector.GetThreshold(), m_motion.SkippedFrames());
    if (rc != kDBOk)
        return rc; // rolled back
    // The zones are written anew each time: without the delete, every save would add the same
    // zones again and zones removed from the detector would stay in the table.
    rc = record.Query("DELETE FROM T_MOTION_DETECTOR_ZONE WHERE MDZ_MD_ID = %d;", m_displayId);
    if (rc != kDBOk)
        return rc;
    for (const MotionZone& zone : detector.GetZones())
    {
        rc = record.Query(
            "INSERT INTO T_MOTION_DETECTOR_ZONE(MDZ_LEFT,MDZ_TOP,MDZ_RIGHT,MDZ_BOTTOM,MDZ_MD_ID) "
            "VALUES(%d,%d,%d,%d,%d);",
            zone.m_left, zone.m_top, zone.m_right, zone.m_bottom, m_displayId);
        if (rc != kDBOk)
            return rc;
    }
    // The new row and zones take effect together here; each earlier return leaves the stored
    // settings as they were.
    return transaction.Commit();
}

void CPlayerWnd::SetMotionConfigOpener(MotionConfigOpener opener)
{
    ConfigOpener() = std::move(opener);
}

void CPlayerWnd::ShowMotionConfig()
{
    if (m_engine == nullptr || !m_engine->HasReceiver())
        return;
    // A dialog that still exists is reused and brought to the front. The callback is tested before
    // the call because none may have been set.
    if (m_motionConfig.isNull() && ConfigOpener())
        m_motionConfig = ConfigOpener()(*this);
    if (QWidget* dialog = m_motionConfig.data())
    {
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }
}
