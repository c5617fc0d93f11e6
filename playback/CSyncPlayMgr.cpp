// Synchronous playback: the group and the fanning out of its commands.
#include "playback/CSyncPlayMgr.h"

#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerWnd.h"

#include "base/LCTime.h"

CSyncPlayMgr::CSyncPlayMgr(ReceiverIfc& receiver, PlayersIfc& players)
    : m_receiver(receiver), m_players(players)
{
}

void CSyncPlayMgr::RemoveMember(int32_t displayId)
{
    m_members.remove(displayId);
}

void CSyncPlayMgr::SetMember(int32_t displayId, bool add)
{
    // Removing first keeps each display in the list once. Adding one that is already a member
    // moves it to the end, so a front member added again hands the group's reference over to the
    // next in line.
    RemoveMember(displayId);
    if (!add)
        return;
    m_members.push_back(displayId);
    // A display reloaded to join is sought to its place behind its load.
    PlaybackStatus status;
    if (m_players.GetPlaybackStatus(displayId, status) && status.joinTime != 0)
        return;
    // The display is already in the list here, so the first to join is sought to its own place,
    // and a later one to that of the front member.
    m_receiver.SeekTime(displayId, GroupTime());
}

PemoRcvTime CSyncPlayMgr::GroupTime() const
{
    // Only the front member is asked: when it has no player the result is 0, even if later members
    // have one.
    return m_members.empty() ? 0 : GetMemberTime(m_members.front());
}

PemoRcvTime CSyncPlayMgr::GetMemberTime(int32_t displayId) const
{
    PlaybackStatus status;
    if (!m_players.GetPlaybackStatus(displayId, status))
        return 0;
    if (const PemoRcvTime exact = ExactTime(status); exact != 0)
        return exact;
    // Reached while no exact time is known; both fallbacks are in seconds since 1970 and need
    // converting to the unit this method returns.
    return UnixTimeToFileTime(status.inSyncPlayback ? status.setBegin : status.received.begin_ut);
}

// With members 3, 1 and 5, a synchronised call sends to 3, 1, 5 in that order, whether or not
// `displayId` is among them; an empty group gets nothing. `send` must not change `m_members`,
// which is being iterated.
template <class Send> void CSyncPlayMgr::Fan(int32_t displayId, bool synchronised, Send send)
{
    if (!synchronised)
    {
        send(displayId);
        return;
    }
    for (int32_t member : m_members)
        send(member);
}

void CSyncPlayMgr::Play(int32_t displayId, bool synchronised)
{
    Fan(displayId, synchronised, [&](int32_t id) { m_receiver.Play(id, 0); });
}

void CSyncPlayMgr::Stop(int32_t displayId, bool synchronised, int64_t time)
{
    // For a single display `time` is dropped, and the plain 0 goes out unconverted because the
    // receiver takes it as the current position.
    const PemoRcvTime at = synchronised ? UnixTimeToFileTime(time) : 0;
    Fan(displayId, synchronised, [&](int32_t id) { m_receiver.Stop(id, at); });
}

void CSyncPlayMgr::SlowForward(int32_t displayId, bool synchronised)
{
    Fan(displayId, synchronised, [&](int32_t id) { m_receiver.SlowForward(id, 0); });
}

void CSyncPlayMgr::JogMotion(int32_t displayId, bool synchronised, int32_t speed)
{
    Fan(displayId, synchronised, [&](int32_t id) { m_receiver.JogMotion(id, 0, speed); });
}

void CSyncPlayMgr::NextFrame(int32_t displayId, bool synchronised)
{
    Fan(displayId, synchronised, [&](int32_t id) { m_receiver.NextFrame(id); });
}

void CSyncPlayMgr::PreviousFrame(int32_t displayId, bool synchronised)
{
    Fan(displayId, synchronised, [&](int32_t id) { m_receiver.PreviousFrame(id); });
}

void CSyncPlayMgr::SeekTime(int32_t displayId, bool synchronised, int64_t time)
{
    // Converted once here, so every member is sent the identical value.
    SeekExactTime(displayId, synchronised, UnixTimeToFileTime(time));
}

void CSyncPlayMgr::SeekExactTime(int32_t displayId, bool synchronised, PemoRcvTime time)
{
    Fan(displayId, synchronised, [&](int32_t id) { m_receiver.SeekTime(id, time); });
}

void CSyncPlayProxyReceiver::Play(int32_t displayId, PemoRcvTime time)
{
    m_proxy.Play(displayId, time);
}

void CSyncPlayProxyReceiver::Stop(int32_t displayId, PemoRcvTime time)
{
    m_proxy.Stop(displayId, time);
}

void CSyncPlayProxyReceiver::SlowForward(int32_t displayId, PemoRcvTime time)
{
    m_proxy.SlowForward(displayId, time);
}

void CSyncPlayProxyReceiver::SeekTime(int32_t displayId, PemoRcvTime time)
{
    m_proxy.SeekTime(displayId, time);
}

void CSyncPlayProxyReceiver::JogMotion(int32_t displayId, PemoRcvTime time, int32_t speed)
{
    m_proxy.JogMotion(displayId, time, speed);
}

void CSyncPlayProxyReceiver::NextFrame(int32_t displayId)
{
    m_proxy.NextFrame(displayId);
}

void CSyncPlayProxyReceiver::PreviousFrame(int32_t displayId)
{
    m_proxy.PreviousFrame(displayId);
}

bool CSyncPlayFramePlayers::GetPlaybackStatus(int32_t displayId, PlaybackStatus& status) const
{
    // Looked up anew at each call, so no pointer to a player is kept; without one `status` stays
    // as the caller passed it.
    const CPlayerWnd* player = m_frame.FindPlayer(displayId);
    if (!player)
        return false;
    status = player->GetPlaybackStatus();
    return true;
}
