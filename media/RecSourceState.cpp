// The state the recording reader shares with the kind it has loaded.
#include "media/RecSourceState.h"

// Starts, clears and frees the state a loaded recording kind shares with its reader.
RecSourceState::RecSourceState()
{
    RecPasswordKey(std::string_view(), m_key);
}

RecSourceState::~RecSourceState()
{
    m_work.Free();
}

// Leaves m_info, m_reader, m_work, m_password and m_timeOverlay as they are; resetting the key
// does not forget the password.
void RecSourceState::Reset(bool resetKey)
{
    m_kind = SourceNone;
    m_tracks.clear();
    m_codec = CodecNone;
    m_compression = 1;
    m_width = m_height = 0;
    m_interlaced = false;
    m_framePeriodMs = kRecDefaultFramePeriodMs;
    m_bitRate = 0;
    m_groupLength = 1;
    m_container = 0;
    m_recordValue = 0;
    m_fileLength = 0;
    m_tsExtraction = false;
    m_currentTime = m_lastDelivered = 0;
    if (resetKey)
        RecPasswordKey(std::string_view(), m_key);
}
