// The group of displays that play in step. Every playback command of the
// player-control pages given for a display in synchronous playback goes to
// each member, in the order they joined. A member joins at the group's exact
// time (the picture's file time, never whole seconds); from then on play,
// pause, slow and jog go to every member from its current position, so they
// never move a member, and only stop and seeks carry a time. The receiver
// keeps members that take the same command together; the program does no
// periodic re-alignment of its own. Main thread only; nothing is locked.
#pragma once

#include "playback/PlaybackStatus.h"

#include <cstdint>
#include <list>

class CDisplayFrame;
class CPemoReceiverProxy;

class CSyncPlayMgr
{
public:
    // Where the commands go: the receiver's command queue. Called on the
    // main thread. Times are 100 ns since 1601, 0 meaning from the current
    // position. A refused command is not the manager's to report: failures
    // reach the main window on their own.
    class ReceiverIfc
    {
    public:
        virtual ~ReceiverIfc() = default;
        virtual void Play(int32_t displayId, PemoRcvTime time) = 0;
        virtual void Stop(int32_t displayId, PemoRcvTime time) = 0;
        virtual void SlowForward(int32_t displayId, PemoRcvTime time) = 0;
        virtual void SeekTime(int32_t displayId, PemoRcvTime time) = 0;
        virtual void JogMotion(int32_t displayId, PemoRcvTime time, int32_t speed) = 0;
        virtual void NextFrame(int32_t displayId) = 0;
        virtual void PreviousFrame(int32_t displayId) = 0;
    };

    // The displays' players. Called on the main thread; false when the
    // display has no player.
    class PlayersIfc
    {
    public:
        virtual ~PlayersIfc() = default;
        virtual bool GetPlaybackStatus(int32_t displayId, PlaybackStatus& status) const = 0;
    };

    // Neither is owned; both outlive the manager.
    CSyncPlayMgr(ReceiverIfc& receiver, PlayersIfc& players);
    virtual ~CSyncPlayMgr() = default;

    // Removes every entry of the display; with `add` appends it and seeks it
    // to the group time, so it starts where the group is, unless it is being
    // reloaded to join at a place of its own (PlaybackStatus::joinTime).
    void SetMember(int32_t displayId, bool add);
    void RemoveMember(int32_t displayId);
    // The display's place (100 ns since 1601): the place it is being
    // reloaded to join the group at, else the exact time of its current
    // picture; when it has none yet, the set begin while in synchronous
    // playback, else the recording's begin; 0 without a player.
    PemoRcvTime GetMemberTime(int32_t displayId) const;
    // The group's time: that of its earliest member; 0 for an empty group.
    PemoRcvTime GroupTime() const;
    const std::list<int32_t>& Members() const { return m_members; }

    // Commands. With `synchronised` (the active display's flag) each goes
    // to every member and `displayId` is not used; without it only to
    // `displayId`. Play, slow forward and jog (speed 0 pauses) go from each
    // display's current position.
    void Play(int32_t displayId, bool synchronised);
    void SlowForward(int32_t displayId, bool synchronised);
    void JogMotion(int32_t displayId, bool synchronised, int32_t speed);
    // Stop at `time` (seconds since 1970) for the group; from the current
    // position for a display alone.
    void Stop(int32_t displayId, bool synchronised, int64_t time);
    void NextFrame(int32_t displayId, bool synchronised);
    void PreviousFrame(int32_t displayId, bool synchronised);
    // Seeks to `time` (seconds since 1970) also without `synchronised`.
    void SeekTime(int32_t displayId, bool synchronised, int64_t time);
    // The same to an exact time (100 ns since 1601), a picture's own.
    void SeekExactTime(int32_t displayId, bool synchronised, PemoRcvTime time);

private:
    template <class Send> void Fan(int32_t displayId, bool synchronised, Send send);

    ReceiverIfc& m_receiver;
    PlayersIfc& m_players;
    std::list<int32_t> m_members; // in the order they joined, each once
};

// The manager's commands into the receiver proxy's queue.
class CSyncPlayProxyReceiver : public CSyncPlayMgr::ReceiverIfc
{
public:
    explicit CSyncPlayProxyReceiver(CPemoReceiverProxy& proxy) : m_proxy(proxy) {}
    void Play(int32_t displayId, PemoRcvTime time) override;
    void Stop(int32_t displayId, PemoRcvTime time) override;
    void SlowForward(int32_t displayId, PemoRcvTime time) override;
    void SeekTime(int32_t displayId, PemoRcvTime time) override;
    void JogMotion(int32_t displayId, PemoRcvTime time, int32_t speed) override;
    void NextFrame(int32_t displayId) override;
    void PreviousFrame(int32_t displayId) override;

private:
    CPemoReceiverProxy& m_proxy;
};

// The players of the display frame.
class CSyncPlayFramePlayers : public CSyncPlayMgr::PlayersIfc
{
public:
    explicit CSyncPlayFramePlayers(const CDisplayFrame& frame) : m_frame(frame) {}
    bool GetPlaybackStatus(int32_t displayId, PlaybackStatus& status) const override;

private:
    const CDisplayFrame& m_frame;
};
