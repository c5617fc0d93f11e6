// What a display's video processing does to each picture before it is
// presented (and so before a snapshot takes it): mode 0 filters through one
// libavfilter graph -- denoising, the mean of the last pictures, a brightness
// gain -- and mode 1 unrolls a fish-eye circle into a dual panorama of the
// picture's size through a remap table. Both are rebuilt only when the
// options or the picture's layout change. Presenter thread only.
#pragma once

#include "receiver/RcvPicture.h"
#include "receiver/include/PemoReceiver.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFfmpegLoader;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;

// The options as the engine applies them: samples brought into 1..100, the
// gain into 0..100.
struct RcvProcessingOptions
{
    bool m_enabled = false;
    uint32_t m_mode = 0; // 0 filtering, 1 dewarping; others pass pictures untouched
    uint32_t m_samples = 1;
    uint32_t m_gain = 0;
    bool m_noiseReduction = false;
    std::string m_dewarpText;

    static RcvProcessingOptions From(const VideoProcessingOptions& options, const std::string& dewarpText);
    bool operator==(const RcvProcessingOptions&) const = default;
};

// The filter chain of mode 0 in the syntax of a libavfilter description
// (ffmpeg's -vf takes it as it stands): "hqdn3d" with its default strengths
// when noise reduction is on, "tmix=frames=n" for n samples above 1, and a
// "lutyuv" of Y' = clip(16 + (Y - 16)(1 + g/50)) for a gain g above 0; ""
// when none of them applies.
std::string RcvFilterChain(const RcvProcessingOptions& options);

// The fish-eye circle in picture pixels, unset or negative values replaced
// by the picture's centre and half the half-diagonal, the radius at least 16.
struct RcvDewarpCircle
{
    double m_centerX = 0;
    double m_centerY = 0;
    double m_radius = 0;
};
RcvDewarpCircle RcvResolveDewarpCircle(const std::string& text, int32_t width, int32_t height);

// The dual panorama: the upper half of a width x height output shows the
// angles 0..180 degrees, the lower half 180..360, clockwise from +x, the
// circle's edge at each band's top and its centre at the bottom. For the
// output position (x, y) (pixel i spans [i, i + 1)) gives the position in
// the source picture it samples, same convention; false below the last band
// row (an odd height's last row).
bool RcvDewarpSource(const RcvDewarpCircle& circle, int32_t width, int32_t height, double x, double y,
                     double* sourceX, double* sourceY);

// The remap table of one picture layout and circle: per output sample the
// source offset of its top-left neighbour and two 7-bit bilinear weights.
// The panorama is written in columns of kTileWidth samples, top to bottom,
// and the table is laid out in that order: a column's rows sample
// neighbouring arcs of the circle, so the source lines they read are still
// in the processor's caches from the row above. Row pieces whose samples all
// lie inside the picture run eight samples at a time where the processor can.
class CRcvDewarpMap
{
public:
    // Planar 8-bit YUV or grey formats only; false for any other layout
    // (the picture then passes untouched).
    bool Build(const RcvDewarpCircle& circle, int32_t width, int32_t height, int32_t format,
               const int32_t sourceStrides[4]);
    bool Matches(const RcvDewarpCircle& circle, int32_t width, int32_t height, int32_t format,
                 const int32_t sourceStrides[4]) const;
    // Writes the panorama of `source` into `target` (same size and format,
    // buffers allocated); `blackLuma` is the luma of black for its range.
    void Apply(const AVFrame& source, AVFrame* target, uint8_t blackLuma) const;

    static constexpr int kWeightBits = 7;
    static constexpr int32_t kTileWidth = 32;

private:
    // Per plane, column by column (kTileWidth samples, the last narrower),
    // each column's rows top to bottom.
    struct Plane
    {
        int32_t m_width = 0, m_height = 0;
        std::vector<uint32_t> m_offsets; // kOutside: black
        std::vector<uint16_t> m_weights; // x weight | y weight << 8, of 1 << kWeightBits
        std::vector<uint8_t> m_inside;   // per column and row: every sample inside, its reads within the plane
    };
    static constexpr uint32_t kOutside = UINT32_MAX;

    RcvDewarpCircle m_circle{};
    int32_t m_width = 0, m_height = 0, m_format = -1;
    int32_t m_strides[4] = {};
    int m_planeCount = 0;
    Plane m_planes[3];
};

// One libavfilter graph "buffer -> chain -> buffersink" for one picture
// layout; frames in, frames out.
class CRcvFilterGraph
{
public:
    explicit CRcvFilterGraph(const CFfmpegLoader& loader) : m_loader(loader) {}
    ~CRcvFilterGraph();
    CRcvFilterGraph(const CRcvFilterGraph&) = delete;
    CRcvFilterGraph& operator=(const CRcvFilterGraph&) = delete;

    // Builds the graph for pictures of that layout; false (logged) when
    // libavfilter refuses it.
    bool Build(const std::string& chain, int32_t width, int32_t height, int32_t format, int32_t sarNum,
               int32_t sarDen);
    bool Matches(const std::string& chain, int32_t width, int32_t height, int32_t format) const;
    void Free();
    // Pushes one picture and takes the picture the chain gives for it; null
    // when it gives none.
    AVFrame* Filter(const AVFrame& frame);

private:
    const CFfmpegLoader& m_loader;
    AVFilterGraph* m_graph = nullptr;
    AVFilterContext* m_source = nullptr;
    AVFilterContext* m_sink = nullptr;
    std::string m_chain;
    int32_t m_width = 0, m_height = 0, m_format = -1;
    int64_t m_pts = 0;
};

class CRcvProcessor
{
public:
    // `loader` null or not loaded: pictures pass untouched.
    explicit CRcvProcessor(const CFfmpegLoader* loader);
    ~CRcvProcessor();
    CRcvProcessor(const CRcvProcessor&) = delete;
    CRcvProcessor& operator=(const CRcvProcessor&) = delete;

    // The picture to present for `raw`: `raw` itself when processing is
    // off or cannot run, else a new picture with the same time, sequence
    // and flags. The pictures averaged so far are forgotten when `raw` does
    // not continue them: `shownAtOnce` (a load, seek or step) and not the
    // next in sequence, a going back in sequence, a discontinuity, a blank
    // picture or a change of set member; and when the options changed.
    RcvPicturePtr Process(const RcvPicturePtr& raw, const RcvProcessingOptions& options, bool shownAtOnce);

    // The options last applied.
    const RcvProcessingOptions& Applied() const { return m_applied; }

private:
    AVFrame* Filter(const AVFrame& frame, const RcvProcessingOptions& options, bool restart);
    AVFrame* Dewarp(const AVFrame& frame, const RcvProcessingOptions& options);

    const CFfmpegLoader* m_loader;
    RcvProcessingOptions m_applied;
    std::unique_ptr<CRcvFilterGraph> m_graph;
    CRcvDewarpMap m_map;
    struct AVBufferPool* m_pool = nullptr; // the panoramas' buffers, of m_poolSize bytes
    size_t m_poolSize = 0;
    bool m_haveLast = false;
    uint64_t m_lastSequence = 0;
    uint32_t m_lastMember = 0;
    bool m_graphFailed = false; // the current chain and layout failed to build; retried on a change
};
