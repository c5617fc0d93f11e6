// Receives an MPEG-4 video elementary stream element by element (the
// output of MpegStreamParser), groups the elements into pictures, learns
// the picture size from the first video object layer (VOL) and the frame
// rate from the first pictures' time increments, then writes one AVI
// sample per picture ("divx" / "DX50"), intra pictures flagged as key
// frames. Used on the export worker only.
#pragma once

#include "export/AviRiffWriter.h"
#include "export/AviStreamSink.h"
#include "media/CTimeIncrementMPX.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// The 18 bytes put in front of the first VOL of an AVI file: visual object
// sequence (profile and level 0xF3), visual object, video object 0.
extern const uint8_t kMpeg4AviPrefix[18];

class AviFileWriter : public AviStreamSink
{
public:
    enum State : int
    {
        kWaitingForVol = 0,
        kLearningRate = 1,
        kCreatingStream = 2,
        kWriting = 3,
    };
    // Results of Finish besides 0.
    enum FinishResult : int
    {
        kFinishWriteError = -1, // a write, the index or the close failed
        kFinishNoVol = -2,      // the stream held no usable VOL: nothing was written
        kFinishTooLarge = -3,   // the file would have passed the AVI 1.0 limit
    };

    explicit AviFileWriter(const std::string& fileName);
    ~AviFileWriter() override;

    bool IsOpen() const { return m_avi.IsOpen(); }
    // The rate used when the stream ends before its increments give one
    // (a range shorter than about a second) or give none.
    void SetFallbackRate(uint32_t rate, uint32_t scale);

    // Always 0: problems show in Finish.
    int Write(const void* data, int length) override;
    // Writes what is queued and closes the file. 0, or a FinishResult.
    int Finish();

    State GetState() const { return m_state; }
    const AviRiffWriter& Riff() const { return m_avi; }

    // ISO/IEC 14496-2 VOL header: 0 for a rectangular layer (width, height,
    // resolution and increment bit length set), -1 otherwise.
    static int ParseVol(const uint8_t* element, size_t length, int* width, int* height, int* resolution,
                        int* incrementBits);

private:
    struct Sample
    {
        std::vector<uint8_t> m_bytes;
        bool m_key = false;
    };

    int ParseVopTime(const uint8_t* element, size_t length);
    bool IsKeyFrame(const uint8_t* element, size_t length);
    void QueueElement(const uint8_t* element, size_t length);
    void Flush();
    int CreateVideoStream(uint32_t scale, uint32_t rate);
    void ChooseRate(uint32_t* rate, uint32_t* scale) const;
    void PrefixFrontVol();

    AviRiffWriter m_avi;
    std::deque<Sample> m_queue;
    bool m_newSample = true;
    int m_lastWriteResult = 0;
    int m_width = 0;
    int m_height = 0;
    int m_resolution = 0;
    int m_incrementBits = 0;
    State m_state = kWaitingForVol;
    int m_lastIncrement = 0;
    // Streams with B pictures carry their increments in coding order, which
    // the tracker would average into far too low a rate: for them the rate
    // is the resolution over the smallest step between pictures.
    bool m_bPictures = false;
    int m_previousIncrement = -1;
    int m_smallestStep = 0;
    int m_vopsSeen = 0;
    std::unique_ptr<CTimeIncrementMPX> m_rate;
    uint32_t m_fallbackRate = 25;
    uint32_t m_fallbackScale = 1;
    bool m_finished = false;
};
