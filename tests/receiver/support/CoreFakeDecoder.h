// A decoder of made-up pictures for tests of the engine's states, clock and
// status records: `count` pictures `period` apart from `begin`, a key frame
// every `group` pictures, each an 8x8 grey 4:2:0 picture whose luma value is
// its index. It can be told to fail at one index.
#pragma once

#include "receiver/RcvDecoderIfc.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct CoreFakeDecoderSpec
{
    int32_t m_count = 50;
    int64_t m_begin = 0;
    int64_t m_period = 400000; // 40 ms
    int32_t m_group = 10;
    std::string m_name = "fake.rec";
    int32_t m_failAt = -1;   // Next or Previous reaching this index fails
    int32_t m_throwAt = -1;  // Next or Previous reaching this index throws std::bad_alloc
    int32_t m_audioRate = 0; // with a rate: a 1 kHz tone read with each picture going forward
    // A seek past the first picture decodes until the connection stops (a
    // group that takes long), then answers 8.
    bool m_seekUntilStopped = false;
    // Called as each seek begins (a seek that takes long: the test moves
    // the clock or holds the thread there).
    std::function<void()> m_onSeek;
};

struct CoreFakeDecoderLog
{
    std::atomic<int32_t> m_seeks{0};
    std::atomic<int32_t> m_nexts{0}; // pictures read forward
    std::atomic<bool> m_keyFramesOnly{false};
    std::atomic<bool> m_destroyed{false};
    std::atomic<bool> m_seekUnderWay{false}; // notified when a seek until stopped begins
    std::atomic<int32_t> m_stoppedSeeks{0};  // seeks that gave up at the stop
};

class CCoreFakeDecoder : public RcvDecoderIfc
{
public:
    CCoreFakeDecoder(const CoreFakeDecoderSpec& spec, std::shared_ptr<CoreFakeDecoderLog> log);
    ~CCoreFakeDecoder() override;

    Range GetRange() const override;
    StreamDetails GetStreamDetails() const override;
    std::string GetDisplayName(uint32_t member) const override;
    int32_t Seek(int64_t t, RcvPicturePtr* picture) override;
    int32_t Next(RcvPicturePtr* picture) override;
    int32_t Previous(RcvPicturePtr* picture) override;
    void SetKeyFramesOnly(bool on) override;
    void SetStop(const std::atomic<bool>* stop) override { m_stop = stop; }
    void TakeAudio(std::vector<RcvAudioBlock>* blocks) override;

    static int64_t TimeOf(const CoreFakeDecoderSpec& spec, int32_t index)
    {
        return spec.m_begin + spec.m_period * index;
    }

private:
    struct Frames;
    RcvPicturePtr Picture(int32_t index) const;

    CoreFakeDecoderSpec m_spec;
    std::shared_ptr<CoreFakeDecoderLog> m_log;
    std::shared_ptr<Frames> m_frames;
    int32_t m_position = 0;
    bool m_keyOnly = false;
    const std::atomic<bool>* m_stop = nullptr;
    std::vector<RcvAudioBlock> m_audio;
};

// The index a fake picture shows (its luma value).
int32_t CoreFakePictureIndex(const struct AVFrame* frame);
