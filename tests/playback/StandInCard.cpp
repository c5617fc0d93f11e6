// The stand-in card's ALSA plugin (an I/O plugin: ALSA keeps the buffer,
// the plugin reports the hardware pointer from its clock and receives the
// frames as they are written).
#include "tests/playback/StandInCard.h"

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// The card: its clock and what it played, shared by every stream.
struct Card
{
    std::mutex lock;
    std::condition_variable grew;
    bool running = false;
    int rate = 0;
    Clock::time_point epoch;
    // Indexed by clock position. OnTransfer writes frames ahead of the clock, so the end of this
    // vector can hold sound that is queued but not played yet; OnStop and Heard both have to allow
    // for that.
    std::vector<int16_t> heard;
    int underruns = 0;

    // Under lock.
    int64_t PositionLocked(Clock::time_point now) const
    {
        if (!running)
            return 0;
        // The fraction is cut off, so 1.52 ms at 32000 Hz (48.64 samples) is position 48.
        return static_cast<int64_t>(std::chrono::duration<double>(now - epoch).count() * rate);
    }
    void Put(int64_t at, int16_t sample)
    {
        if (at < 0)
            return;
        // Growing fills with zeros, so positions that no stream wrote read as silence. A second
        // write to a position replaces the first; nothing is mixed.
        if (static_cast<size_t>(at) >= heard.size())
            heard.resize(static_cast<size_t>(at) + 1, 0);
        heard[static_cast<size_t>(at)] = sample;
    }
};

Card& TheCard()
{
    static Card card;
    return card;
}

// One open PCM of the plugin (playback only).
struct Stream
{
    // ALSA keeps a pointer to this member, and its private_data points back to the Stream, so a
    // Stream must stay at its address until OnClose.
    snd_pcm_ioplug_t io{};
    int timer = -1;
    bool started = false;
    int64_t base = 0;     // card position at the start
    uint64_t written = 0; // frames received since the PCM was prepared
    // Frame n of the stream lies at card position base + silence + n. Each dry spell raises
    // silence, which moves only the frames written after it.
    uint64_t silence = 0; // frames the card played dry since the start
    bool dry = false;     // it is playing dry now
    std::vector<int16_t> early; // frames received before the start

    // Under the card's lock: frames of this stream played by now.
    uint64_t PlayedLocked(Card& card)
    {
        // Before the start the clock does not count for this stream, so everything written is
        // still queued.
        if (!started)
            return 0;
        const int64_t clock = std::max<int64_t>(card.PositionLocked(Clock::now()) - base, 0);
        // The clock has passed the last frame written. With 320 frames written and the clock at
        // 400, silence becomes 80 and the result is 320; the next frame then lands at base + 400,
        // the card's present position. The result therefore never exceeds `written`, which
        // OnPollRevents relies on when it subtracts.
        if (static_cast<uint64_t>(clock) > written + silence)
        {
            // Counts a dry spell once, however many callbacks notice it. OnTransfer ends the spell
            // when frames arrive.
            if (!dry)
                ++card.underruns;
            dry = true;
            silence = static_cast<uint64_t>(clock) - written;
        }
        return static_cast<uint64_t>(clock) - silence;
    }
};

Stream& Of(snd_pcm_ioplug_t* io)
{
    return *static_cast<Stream*>(io->private_data);
}

int OnStart(snd_pcm_ioplug_t* io)
{
    Stream& s = Of(io);
    Card& card = TheCard();
    std::scoped_lock lock(card.lock);
    s.started = true;
    s.silence = 0;
    s.dry = false;
    s.base = card.PositionLocked(Clock::now());
    // Frames received early get their positions only now that base is known. They are already
    // counted in `written`, so it is not reset: with base 3200 and 640 early frames they fill 3200
    // to 3839, and the next transfer goes on at 3840.
    for (size_t i = 0; i < s.early.size(); ++i)
        card.Put(s.base + static_cast<int64_t>(i), s.early[i]);
    s.early.clear();
    card.grew.notify_all();
    return 0;
}

int OnStop(snd_pcm_ioplug_t* io)
{
    Stream& s = Of(io);
    Card& card = TheCard();
    std::scoped_lock lock(card.lock);
    if (s.started)
    {
        // What was queued but not played yet is never heard.
        const uint64_t played = s.PlayedLocked(card);
        // PlayedLocked must run before this line because it may raise silence. The sum is then the
        // card's position now, and the frames from there to the last one written are blanked.
        const int64_t from = s.base + static_cast<int64_t>(s.silence + played);
        const int64_t to = s.base + static_cast<int64_t>(s.silence + s.written);
        for (int64_t i = from; i < to && i < static_cast<int64_t>(card.heard.size()); ++i)
            card.heard[static_cast<size_t>(i)] = 0;
    }
    s.started = false;
    return 0;
}

snd_pcm_sframes_t OnPointer(snd_pcm_ioplug_t* io)
{
    Stream& s = Of(io);
    Card& card = TheCard();
    std::scoped_lock lock(card.lock);
    // The whole count (ALSA takes it modulo its boundary), so that a card
    // that ran dry for a buffer or more is not taken for one that played
    // nothing.
    return static_cast<snd_pcm_sframes_t>(s.PlayedLocked(card));
}

snd_pcm_sframes_t OnTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                             snd_pcm_uframes_t size)
{
    Stream& s = Of(io);
    Card& card = TheCard();
    // ALSA gives `first` and `step` in bits, hence the division by 8.
    const auto* base = static_cast<const uint8_t*>(areas[0].addr) + areas[0].first / 8;
    const size_t step = areas[0].step / 8;
    std::scoped_lock lock(card.lock);
    // If the card ran dry since the last callback, these frames must go after the gap. With a
    // stale silence they would be put at positions the clock has already passed.
    if (s.started)
        s.PlayedLocked(card); // brings the silence up to date
    for (snd_pcm_uframes_t i = 0; i < size; ++i)
    {
        int16_t v = 0;
        std::memcpy(&v, base + (offset + i) * step, sizeof v);
        if (s.started)
            card.Put(s.base + static_cast<int64_t>(s.silence + s.written + i), v);
        else
            s.early.push_back(v);
    }
    // Raised only after the loop, which uses the old count as the position of the first new frame.
    s.written += size;
    s.dry = s.dry && size == 0;
    card.grew.notify_all();
    return static_cast<snd_pcm_sframes_t>(size);
}

int OnPrepare(snd_pcm_ioplug_t* io)
{
    Stream& s = Of(io);
    std::scoped_lock lock(TheCard().lock);
    s.started = false;
    // ALSA counts from zero again after a prepare, so the count OnPointer reports has to do the
    // same.
    s.written = s.silence = 0;
    s.early.clear();
    return 0;
}

int OnHwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*)
{
    std::scoped_lock lock(TheCard().lock);
    // One stream frame takes one clock position, so once Start has set a rate no other is
    // accepted. A rate of 0 means Start has not run, and any rate passes.
    return io->rate == static_cast<unsigned>(TheCard().rate) || TheCard().rate == 0 ? 0 : -EINVAL;
}

int OnPollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    Stream& s = Of(io);
    uint64_t ticks = 0;
    // Empties the timer so that the next poll waits for a new tick instead of returning at once.
    // The descriptor is non-blocking, so the read fails when no tick is left and the loop ends.
    if (nfds > 0 && (pfd[0].revents & POLLIN) != 0)
        while (read(s.timer, &ticks, sizeof ticks) > 0)
        {
        }
    Card& card = TheCard();
    std::scoped_lock lock(card.lock);
    const uint64_t queued = s.written - s.PlayedLocked(card);
    // Writable means room for a whole period. With a buffer of 1024, a period of 256 and 900
    // frames queued, the room is 124 and the caller keeps waiting; it is woken once 768 or fewer
    // are queued.
    const uint64_t room = io->buffer_size > queued ? io->buffer_size - queued : 0;
    *revents = room >= io->period_size ? POLLOUT : 0;
    return 0;
}

// ALSA calls this when the PCM is closed, also through snd_pcm_ioplug_delete. It frees the Stream,
// so nothing may use it afterwards.
int OnClose(snd_pcm_ioplug_t* io)
{
    Stream* s = &Of(io);
    close(s->timer);
    delete s;
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = OnStart;
    c.stop = OnStop;
    c.pointer = OnPointer;
    c.transfer = OnTransfer;
    c.close = OnClose;
    c.hw_params = OnHwParams;
    c.prepare = OnPrepare;
    c.poll_revents = OnPollRevents;
    return c;
}();
} // namespace

namespace standin_card
{
void Start(int rate)
{
    Card& card = TheCard();
    std::scoped_lock lock(card.lock);
    card.rate = rate;
    // Stream bases are positions relative to this epoch, so the clock should be started before a
    // stream starts, not while one runs.
    card.epoch = Clock::now();
    card.heard.clear();
    card.underruns = 0;
    card.running = true;
}

int64_t Position()
{
    Card& card = TheCard();
    std::scoped_lock lock(card.lock);
    return card.PositionLocked(Clock::now());
}

bool WaitPosition(int64_t samples)
{
    Card& card = TheCard();
    std::unique_lock lock(card.lock);
    if (!card.running)
        return false;
    // The card's clock is time itself: the wait ends when that position's
    // time has come.
    const auto due = card.epoch + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(static_cast<double>(samples) / card.rate));
    // OnStart and OnTransfer also signal this condition, so a wake-up may come early and the time
    // is checked again. Waiting releases the lock, which lets the plugin's callbacks go on.
    while (Clock::now() < due)
        card.grew.wait_until(lock, due);
    return true;
}

std::vector<int16_t> Heard()
{
    Card& card = TheCard();
    std::scoped_lock lock(card.lock);
    std::vector<int16_t> heard = card.heard;
    // Cuts off frames queued beyond the present position, or pads with silence when the last write
    // lies behind it.
    heard.resize(static_cast<size_t>(card.PositionLocked(Clock::now())), 0);
    return heard;
}

int Underruns()
{
    Card& card = TheCard();
    std::scoped_lock lock(card.lock);
    // Shortages are noticed only in the stream callbacks, so this is the count as of the latest
    // one.
    return card.underruns;
}

std::string AsoundConfig(const std::string& library)
{
    // The first line tells ALSA which library implements the type; the `!` makes the second
    // replace an existing default instead of merging with it.
    return "pcm_type.qb_standin { lib \"" + library + "\" }\n"
           "pcm.!default { type qb_standin }\n";
}
} // namespace standin_card

// The macro supplies the parameters used below: pcmp, name, root, conf, stream and mode. The name
// must match the type in AsoundConfig and the exported symbol at the end.
extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(qb_standin)
{
    (void)root;
    (void)conf;
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -ENODEV;
    auto* s = new Stream;
    s->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const itimerspec tick{{0, 1000000}, {0, 1000000}}; // the card's interrupt, every millisecond
    if (s->timer < 0 || timerfd_settime(s->timer, 0, &tick, nullptr) != 0)
    {
        if (s->timer >= 0)
            close(s->timer);
        delete s;
        return -ENOMEM;
    }
    s->io.version = SND_PCM_IOPLUG_VERSION;
    s->io.name = "Quillbeam stand-in card";
    // BOUNDARY_WA lets OnPointer return a running count; without it ALSA would read the value as
    // an offset within the buffer.
    s->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    s->io.poll_fd = s->timer;
    s->io.poll_events = POLLIN;
    s->io.mmap_rw = 0;
    s->io.callback = &kCallbacks;
    s->io.private_data = s;
    int err = snd_pcm_ioplug_create(&s->io, name, stream, mode);
    if (err < 0)
    {
        // No PCM exists yet, so OnClose will not run and the cleanup is done by hand.
        close(s->timer);
        delete s;
        return err;
    }
    // These limits match what OnTransfer can read: one channel of 16-bit samples.
    static const unsigned int kAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    static const unsigned int kFormats[] = {SND_PCM_FORMAT_S16_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_ACCESS, 2, kAccess)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_FORMAT, 1, kFormats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 128, 64 * 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0)
    {
        // This calls OnClose, which closes the timer and frees s; doing either again here would be
        // a double release.
        snd_pcm_ioplug_delete(&s->io);
        return err;
    }
    *pcmp = s->io.pcm;
    return 0;
}
extern "C"
{
    SND_PCM_PLUGIN_SYMBOL(qb_standin)
}
