// Live sources of the live-viewing editions (built, not offered in the
// file-player edition): the connection record a configured source becomes
// for the receiver, and the camera sequence that switches a display from
// source to source.
#pragma once

#include "playback/RxCommands.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

class CDBLink;

// The T_SOURCE values a connection needs.
struct LiveSourceRow
{
    uint32_t id = 0;
    std::string name;
    std::string address;
    int64_t port = 0;
    int64_t bitRate = 0;
    int64_t streamType = 0;
    int64_t session = 0;
    int64_t encoding = 0;
    std::string login;
    std::string password; // wiped when the row goes
    LiveSourceRow() = default;
    LiveSourceRow(const LiveSourceRow&) = default;
    LiveSourceRow& operator=(const LiveSourceRow&) = default;
    ~LiveSourceRow();
};

// Reads "SELECT * FROM T_SOURCE WHERE SOURCE_ID=%u;"; nothing when the
// query fails or finds no row.
std::optional<LiveSourceRow> ReadLiveSource(CDBLink& link, uint32_t sourceId);

// The 732-byte record for the receiver's ConnectDisplay. Stream type,
// session and encoding outside their ranges are sent as 0; login and
// password go only both non-empty and each shorter than 64 bytes (flag 256).
ConnectDescriptor BuildConnectDescriptor(const LiveSourceRow& row);

// The caption of a connected source: name, a space, the stream address.
std::string LiveSourceCaption(const LiveSourceRow& row);

// One step of a camera sequence (12 bytes).
struct SequenceStep
{
    uint32_t sourceId = 0;
    uint32_t dwellSeconds = 0;
    uint32_t presetId = 0; // kept, not used when switching
};
static_assert(sizeof(SequenceStep) == 12, "SequenceStep layout");

// The steps of a camera sequence and where it stands. Tick is the player's
// one-second timer: after the current step's dwell time it moves to the
// next step (after the last, the first) and names the source to connect.
class CameraSequence
{
public:
    // Reads "SELECT * FROM T_SEQ_STEP WHERE SEQUENCE_ID=%u;" in the order
    // returned; false when the query fails (the steps stay empty).
    bool Load(CDBLink& link, uint32_t sequenceId);
    void Append(const SequenceStep& step) { m_steps.push_back(step); }
    void Clear();
    bool Empty() const { return m_steps.empty(); }
    size_t Count() const { return m_steps.size(); }
    size_t Index() const { return m_index; }
    // The current step's source; 0 when there are no steps.
    uint32_t CurrentSource() const { return m_steps.empty() ? 0 : m_steps[m_index].sourceId; }
    // One second has passed: the source to connect now, if the step changed.
    std::optional<uint32_t> Tick();

private:
    std::deque<SequenceStep> m_steps;
    size_t m_index = 0;
    uint32_t m_seconds = 0;
};
