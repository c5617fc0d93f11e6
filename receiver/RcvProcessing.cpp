/*
 * Turns a decoded picture into the one to present, either through a libavfilter graph or through a
 * fish-eye remap table. CRcvProcessor::Process first works out whether the picture continues the
 * run before it, then hands the frame to Filter or Dewarp and wraps the frame that comes back; a
 * null from them means the raw picture is presented. Graph and table are both kept between
 * pictures along with the layout they were built for, so Matches is asked first, Build follows on
 * a mismatch, and only then is the frame run through. The run's last sequence and member, the
 * applied options and the buffer pool also live from call to call, so calls on one processor must
 * not overlap.
 */
#include "receiver/RcvProcessing.h"

#include "receiver/RcvConvert.h"

#include "base/CLCLogger.h"
#include "media/CFfmpegLoader.h"
#include "media/DewarpParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
constexpr uint32_t kMaxSamples = 100;
constexpr uint32_t kMaxGain = 100;
constexpr double kMinRadius = 16;

// The YUVJ pixel formats imply full range by themselves, whatever color_range says, so either sign
// is enough. Dewarp picks its luma of black by this.
bool FullRange(const AVFrame& frame)
{
    return frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P ||
           frame.format == AV_PIX_FMT_YUVJ422P || frame.format == AV_PIX_FMT_YUVJ444P;
}

// A new picture carrying `frame` in place of `raw`'s.
RcvPicturePtr Derived(const RcvPicture& raw, AVFrame* frame)
{
    // The frame pointer is handed over as it is, not cloned, so the caller must not free it
    // afterwards. The raw picture is left unchanged for whoever else holds it.
    auto picture = std::make_shared<RcvPicture>();
    picture->m_frame = frame;
    picture->m_time = raw.m_time;
    picture->m_sequence = raw.m_sequence;
    picture->m_member = raw.m_member;
    picture->m_key = raw.m_key;
    picture->m_discontinuity = raw.m_discontinuity;
    picture->m_decodeErrors = raw.m_decodeErrors;
    picture->m_osd = raw.m_osd;
    return picture;
}
} // namespace

// ---- options ----

RcvProcessingOptions RcvProcessingOptions::From(const VideoProcessingOptions& options,
                                                const std::string& dewarpText)
{
    RcvProcessingOptions o;
    o.m_enabled = options.enabled != 0;
    o.m_mode = options.mode;
    // A request for 0 samples becomes 1, which RcvFilterChain takes as no averaging; 250 becomes
    // 100.
    o.m_samples = std::clamp<uint32_t>(options.image_samples, 1, kMaxSamples);
    // The gain is unsigned, so only its upper end needs a bound.
    o.m_gain = std::min(options.brightness_gain, kMaxGain);
    o.m_noiseReduction = options.noise_reduction != 0;
    o.m_dewarpText = dewarpText;
    return o;
}

// The order is fixed: denoising, then the mean, then the gain, so the gain works on luma already
// averaged. Noise reduction with 4 samples and no gain gives "hqdn3d,tmix=frames=4". The text also
// serves as the key by which CRcvFilterGraph::Matches recognises a graph.
std::string RcvFilterChain(const RcvProcessingOptions& options)
{
    std::string chain;
    auto add = [&chain](const std::string& filter)
    {
        if (!chain.empty())
            chain += ',';
        chain += filter;
    };
    if (options.m_noiseReduction)
        add("hqdn3d");
    if (options.m_samples > 1)
        add("tmix=frames=" + std::to_string(options.m_samples));
    // The commas inside clip() are escaped because a bare one would end the filter in a graph
    // description. With a gain of 50 the factor is 2: luma 100 becomes 16 + 84 * 2 = 184, while
    // 200 would give 384 and is clipped to 255.
    if (options.m_gain > 0)
        add("lutyuv=y=clip(16+(val-16)*(1+" + std::to_string(options.m_gain) + "/50)\\,0\\,255)");
    return chain;
}

// ---- dewarping ----

RcvDewarpCircle RcvResolveDewarpCircle(const std::string& text, int32_t width, int32_t height)
{
    DewarpParams params;
    params.Parse(text);
    RcvDewarpCircle circle;
    // The dewarping dialog's proposal for values it was not given.
    circle.m_centerX = params.m_centerX >= 0 ? params.m_centerX : width / 2;
    circle.m_centerY = params.m_centerY >= 0 ? params.m_centerY : height / 2;
    // For 1920x1080 the half-diagonal is about 1101.5, so the proposed radius is 550. A given
    // radius below kMinRadius, 0 included, is raised to it on the next line.
    double half = std::floor(0.5 * std::sqrt(std::pow(width / 2.0, 2) + std::pow(height / 2.0, 2)));
    circle.m_radius = std::max(params.m_radius >= 0 ? params.m_radius : half, kMinRadius);
    return circle;
}

// Polar coordinates around the circle's centre: x sets the angle, y the distance. With 1920x1080,
// x = 960 and y = 0 the angle is 90 degrees and the result lies one radius below the centre, as y
// grows downwards; y = 540 starts the lower band, where the same x gives 270 degrees and a point
// one radius above it.
bool RcvDewarpSource(const RcvDewarpCircle& circle, int32_t width, int32_t height, double x, double y,
                     double* sourceX, double* sourceY)
{
    const int32_t band = height / 2;
    // This also keeps the divisions by band and width below from meeting a zero: a height of 0 or
    // 1 has no band. For a height of 1081 the band is 540 and positions from 1080 on are refused.
    if (band <= 0 || width <= 0 || y < 0 || y >= 2.0 * band)
        return false;
    const bool lower = y >= band;
    const double yInBand = lower ? y - band : y;
    const double theta = (lower ? std::numbers::pi : 0.0) + std::numbers::pi * x / width;
    // The distance falls linearly, from the whole radius at the band's top to half of it in the
    // middle of the band.
    const double rho = circle.m_radius * (1.0 - yInBand / band);
    *sourceX = circle.m_centerX + rho * std::cos(theta);
    *sourceY = circle.m_centerY + rho * std::sin(theta);
    return true;
}

// The strides belong to the key because each stored offset has the source stride worked into it; a
// frame of equal size with other padding needs a new table. The circle's values are compared
// exactly, which holds as long as they are resolved from the same text and size.
bool CRcvDewarpMap::Matches(const RcvDewarpCircle& circle, int32_t width, int32_t height, int32_t format,
                            const int32_t sourceStrides[4]) const
{
    return m_format == format && m_width == width && m_height == height &&
           m_circle.m_centerX == circle.m_centerX && m_circle.m_centerY == circle.m_centerY &&
           m_circle.m_radius == circle.m_radius && std::equal(m_strides, m_strides + 4, sourceStrides);
}

bool CRcvDewarpMap::Build(const RcvDewarpCircle& circle, int32_t width, int32_t height, int32_t format,
                          const int32_t sourceStrides[4])
{
    // Marks the table as fitting no real format until it is whole. A Build that gives up at a
    // later plane has already overwritten earlier ones, and Matches must not accept that mixture.
    m_format = -1;
    int shiftX = 0, shiftY = 0, planes = 0;
    if (!RcvPlanarLayout(format, &shiftX, &shiftY, &planes) || width < 4 || height < 4)
        return false;
    constexpr int32_t kOne = 1 << kWeightBits;
    for (int p = 0; p < planes; ++p)
    {
        const int sx = p == 0 ? 0 : shiftX, sy = p == 0 ? 0 : shiftY;
        Plane& plane = m_planes[p];
        // Negating around the shift rounds up instead of down: a luma width of 1919 with a shift
        // of 1 gives 960 chroma samples, where a plain shift would give 959.
        plane.m_width = -((-width) >> sx);
        plane.m_height = -((-height) >> sy);
        const int64_t stride = sourceStrides[p];
        // The eight-sample path reads four bytes from each neighbour pair
        // and addresses them with signed 32-bit offsets.
        const int64_t planeEnd = stride * (plane.m_height - 1) + plane.m_width;
        // Interpolation needs two samples in each direction. The stride test also turns away
        // negative strides, and the upper limit keeps every real offset distinct from kOutside.
        if (plane.m_width < 2 || plane.m_height < 2 || stride < plane.m_width || planeEnd >= INT32_MAX)
            return false;
        const size_t count = static_cast<size_t>(plane.m_width) * plane.m_height;
        const int32_t columns = (plane.m_width + kTileWidth - 1) / kTileWidth;
        // Old contents need no clearing, since the loops below write every offset and weight.
        plane.m_offsets.resize(count);
        plane.m_weights.resize(count);
        plane.m_inside.assign(static_cast<size_t>(columns) * plane.m_height, 1);
        const double scaleX = 1 << sx, scaleY = 1 << sy;
        // The index runs through the columns without a break, and Apply moves its pointers in
        // exactly this order, so the two loops must change together. A plane 70 samples wide has
        // columns of 32, 32 and 6.
        size_t i = 0;
        for (int32_t column = 0; column < columns; ++column)
        {
            const int32_t left = column * kTileWidth;
            const int32_t right = std::min(plane.m_width, left + kTileWidth);
            for (int32_t y = 0; y < plane.m_height; ++y)
            {
                uint8_t& inside = plane.m_inside[static_cast<size_t>(column) * plane.m_height + y];
                for (int32_t x = left; x < right; ++x, ++i)
                {
                    // The sample's centre in luma positions, mapped, then
                    // back into this plane's sample indices.
                    double lumaX = 0, lumaY = 0;
                    // A position exactly on the right or lower border still counts as inside and
                    // is clamped to the last sample below. Chroma uses the same luma geometry:
                    // with a scale of 2 its sample 0 has its centre at 1.0.
                    if (!RcvDewarpSource(circle, width, height, (x + 0.5) * scaleX, (y + 0.5) * scaleY, &lumaX,
                                         &lumaY) ||
                        lumaX < 0 || lumaY < 0 || lumaX > width || lumaY > height)
                    {
                        plane.m_offsets[i] = kOutside;
                        plane.m_weights[i] = 0;
                        // One sample outside is enough to send the whole row piece to the scalar
                        // path, the one that can write black.
                        inside = 0;
                        continue;
                    }
                    // Subtracting 0.5 goes back from positions to indices that count from sample
                    // centres. The clamp repeats the edge sample in the outermost half: position
                    // 0.2 would be index -0.3 and becomes 0.
                    double u = std::clamp(lumaX / scaleX - 0.5, 0.0, plane.m_width - 1.0);
                    double v = std::clamp(lumaY / scaleY - 0.5, 0.0, plane.m_height - 1.0);
                    // The top-left neighbour stops one short of the edge so that the ones to its
                    // right and below exist. At the very last sample the whole weight goes to the
                    // far neighbour instead: u = width - 1 gives x0 = width - 2 and a weight of
                    // 128.
                    int32_t x0 = std::min(static_cast<int32_t>(u), plane.m_width - 2);
                    int32_t y0 = std::min(static_cast<int32_t>(v), plane.m_height - 2);
                    // Weights run from 0 to 128 inclusive, so each fits the byte it is packed
                    // into; a fraction of 0.25 becomes 32.
                    int32_t wx = static_cast<int32_t>(std::lround((u - x0) * kOne));
                    int32_t wy = static_cast<int32_t>(std::lround((v - y0) * kOne));
                    const int64_t offset = y0 * stride + x0;
                    plane.m_offsets[i] = static_cast<uint32_t>(offset);
                    plane.m_weights[i] = static_cast<uint16_t>(wx | (wy << 8));
                    // The widest read starts at the lower-left neighbour and takes four bytes. In
                    // the last line of a plane 1920 wide, starting at 1916 just fits, while 1917
                    // would end one byte beyond the visible samples and turns the row piece over
                    // to the scalar path.
                    if (offset + stride + 4 > planeEnd)
                        inside = 0;
                }
            }
        }
    }
    m_circle = circle;
    m_width = width;
    m_height = height;
    m_format = format;
    std::copy(sourceStrides, sourceStrides + 4, m_strides);
    m_planeCount = planes;
    return true;
}

namespace
{
constexpr int kHalfBits = CRcvDewarpMap::kWeightBits;
constexpr int32_t kOne = 1 << kHalfBits;

// One bilinear sample; the eight-sample path computes exactly this.
inline uint8_t Bilinear(const uint8_t* s, size_t stride, uint32_t weights)
{
    // Unpacks what Build stored: the horizontal weight in the low byte, the vertical one in the
    // high byte.
    const int32_t wx = static_cast<int32_t>(weights & 0xff), wy = static_cast<int32_t>(weights >> 8);
    const int32_t top = s[0] * (kOne - wx) + s[1] * wx;
    const int32_t bottom = s[stride] * (kOne - wx) + s[stride + 1] * wx;
    // The two weightings scale the value by 128 * 128 = 16384, and adding half of that first
    // rounds to nearest. For 100 and 200 side by side in both lines with wx = 64 and wy = 0, top
    // is 19200, times 128 is 2457600, and the shift gives 150.
    return static_cast<uint8_t>((top * (kOne - wy) + bottom * wy + (1 << (2 * kHalfBits - 1))) >>
                                (2 * kHalfBits));
}

// Covers samples from `from` up to but not including `to`, so it can finish a row piece RowAvx2
// left off or do all of it. UINT32_MAX is the value of the map's private kOutside; it must be
// tested before the offset is added to the source pointer.
void RowScalar(const uint8_t* src, size_t stride, const uint32_t* offsets, const uint16_t* weights,
               uint8_t* out, int32_t from, int32_t to, uint8_t black)
{
    for (int32_t x = from; x < to; ++x)
    {
        const uint32_t offset = offsets[x];
        out[x] = offset == UINT32_MAX ? black : Bilinear(src + offset, stride, weights[x]);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QB_DEWARP_AVX2 1
// Eight samples at a time: the four neighbours loaded as two pairs, each
// pair weighted by one multiply-add of 16-bit lanes. Only for rows whose
// samples all lie inside and whose four-byte reads stay within the plane.
// Returns how many samples it wrote.
__attribute__((target("avx2"))) int32_t RowAvx2(const uint8_t* src, size_t stride, const uint32_t* offsets,
                                                const uint16_t* weights, uint8_t* out, int32_t width)
{
    const __m256i byteLow = _mm256_set1_epi32(0xff);
    const __m256i one = _mm256_set1_epi32(kOne);
    const __m256i round = _mm256_set1_epi32(1 << (2 * kHalfBits - 1));
    // Bytes a, b of each loaded word into the 16-bit lanes (a, b).
    const __m256i spread = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1, 0, -1,
                                            1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
    // The words are loaded one by one: gather instructions are slower than
    // that on many processors.
    auto word = [](const uint8_t* at)
    {
        int32_t v;
        std::memcpy(&v, at, 4);
        return v;
    };
    const uint8_t* below = src + stride;
    int32_t x = 0;
    // Only whole groups of eight are taken; the caller finishes the rest, so a column 6 samples
    // wide returns 0 at once.
    for (; x + 8 <= width; x += 8)
    {
        const uint32_t* o = offsets + x;
        const __m256i w =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + x)));
        const __m256i wx = _mm256_and_si256(w, byteLow);
        const __m256i wy = _mm256_srli_epi32(w, 8);
        // Each 32-bit lane holds the left weight in its low half and the right weight in its high
        // half, the order in which `spread` lays out the bytes. A wx of 32 gives the pair (96,
        // 32).
        const __m256i pairX = _mm256_or_si256(_mm256_sub_epi32(one, wx), _mm256_slli_epi32(wx, 16));
        const __m256i pairY = _mm256_or_si256(_mm256_sub_epi32(one, wy), _mm256_slli_epi32(wy, 16));
        const __m256i upper =
            _mm256_setr_epi32(word(src + o[0]), word(src + o[1]), word(src + o[2]), word(src + o[3]),
                              word(src + o[4]), word(src + o[5]), word(src + o[6]), word(src + o[7]));
        const __m256i lower =
            _mm256_setr_epi32(word(below + o[0]), word(below + o[1]), word(below + o[2]), word(below + o[3]),
                              word(below + o[4]), word(below + o[5]), word(below + o[6]), word(below + o[7]));
        // A weighted pair is at most 255 * 128 = 32640, which still fits a signed 16-bit lane. The
        // next multiply-add depends on that to take the upper and lower results as one pair, so
        // kWeightBits cannot grow beyond 7 here.
        const __m256i t = _mm256_madd_epi16(_mm256_shuffle_epi8(upper, spread), pairX);
        const __m256i b = _mm256_madd_epi16(_mm256_shuffle_epi8(lower, spread), pairX);
        __m256i v = _mm256_madd_epi16(_mm256_or_si256(t, _mm256_slli_epi32(b, 16)), pairY);
        v = _mm256_srli_epi32(_mm256_add_epi32(v, round), 2 * kHalfBits);
        // The packs work within each 128-bit half, so samples 0 to 3 end up in the first 32-bit
        // word and samples 4 to 7 in the fifth; hence the two separate extracts.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(v, v), v);
        const uint32_t low = static_cast<uint32_t>(_mm256_cvtsi256_si32(bytes));
        const uint32_t high = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 4));
        std::memcpy(out + x, &low, 4);
        std::memcpy(out + x + 4, &high, 4);
    }
    return x;
}

// The processor is asked once and the answer kept. RowAvx2 is compiled for AVX2 whatever the rest
// of the build targets, so calling it without this test could end in an illegal instruction.
bool HaveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif
} // namespace

// Valid only after Matches or Build returned true for this source, as the offsets are followed
// without further checks. The table pointers are never reset between columns: they run on through
// the plane while `out` goes back to the top for each column.
void CRcvDewarpMap::Apply(const AVFrame& source, AVFrame* target, uint8_t blackLuma) const
{
    for (int p = 0; p < m_planeCount; ++p)
    {
        const Plane& plane = m_planes[p];
        const uint8_t* src = source.data[p];
        const size_t stride = static_cast<size_t>(source.linesize[p]);
        // Chroma of 128 is neutral, so together with the black luma the samples outside the
        // picture show no tint.
        const uint8_t black = p == 0 ? blackLuma : 128;
        const uint32_t* offsets = plane.m_offsets.data();
        const uint16_t* weights = plane.m_weights.data();
        const uint8_t* inside = plane.m_inside.data();
        for (int32_t left = 0; left < plane.m_width; left += kTileWidth)
        {
            const int32_t span = std::min(kTileWidth, plane.m_width - left);
            uint8_t* out = target->data[p] + left;
            for (int32_t y = 0; y < plane.m_height; ++y, offsets += span, weights += span, ++inside)
            {
                int32_t done = 0;
#ifdef QB_DEWARP_AVX2
                if (*inside != 0 && HaveAvx2())
                    done = RowAvx2(src, stride, offsets, weights, out, span);
#endif
                // Runs in either case: with `done` at 0 it does the whole piece, with `done` equal
                // to `span`, as for a full column of 32, it does nothing.
                RowScalar(src, stride, offsets, weights, out, done, span, black);
                out += target->linesize[p];
            }
        }
    }
}

// ---- filter graph ----

CRcvFilterGraph::~CRcvFilterGraph()
{
    Free();
}

// The source and sink contexts belong to the graph and go with it, so their pointers are only
// cleared. Calling this again without a graph does no harm.
void CRcvFilterGraph::Free()
{
    if (m_graph != nullptr)
        m_loader.FilterApi().avfilter_graph_free(&m_graph);
    m_graph = nullptr;
    m_source = m_sink = nullptr;
    m_format = -1;
}

bool CRcvFilterGraph::Matches(const std::string& chain, int32_t width, int32_t height, int32_t format) const
{
    return m_graph != nullptr && m_chain == chain && m_width == width && m_height == height &&
           m_format == format;
}

bool CRcvFilterGraph::Build(const std::string& chain, int32_t width, int32_t height, int32_t format,
                            int32_t sarNum, int32_t sarDen)
{
    Free();
    const FfmpegFilterApi& f = m_loader.FilterApi();
    m_graph = f.avfilter_graph_alloc();
    if (m_graph == nullptr)
        return false;
    // One thread per graph: the presenter's budget per display stays one
    // core, as its decoder's does.
    m_graph->nb_threads = 1;
    // A frame of unknown aspect ratio carries a zero here, which is taken as square pixels.
    if (sarNum <= 0 || sarDen <= 0)
        sarNum = sarDen = 1;
    // Spelling out both ends in the text lets the parser link everything. The time base is
    // nominal, since Filter numbers the pictures one by one instead of passing their times.
    const std::string description = "buffer=video_size=" + std::to_string(width) + "x" +
                                    std::to_string(height) + ":pix_fmt=" + std::to_string(format) +
                                    ":time_base=1/25:pixel_aspect=" + std::to_string(sarNum) + "/" +
                                    std::to_string(sarDen) + "," + chain + ",buffersink";
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    int rc = f.avfilter_graph_parse_ptr(m_graph, description.c_str(), &inputs, &outputs, nullptr);
    // The parser hands back lists of unlinked ends that the caller owns; they are released whether
    // or not parsing worked.
    f.avfilter_inout_free(&inputs);
    f.avfilter_inout_free(&outputs);
    if (rc >= 0)
        rc = f.avfilter_graph_config(m_graph, nullptr);
    if (rc >= 0)
    {
        // The ends are found by filter type, as the parser chose the instance names. None of the
        // filters RcvFilterChain names is of either type, so there is one match for each.
        for (unsigned i = 0; i < m_graph->nb_filters; ++i)
        {
            AVFilterContext* context = m_graph->filters[i];
            if (std::strcmp(context->filter->name, "buffer") == 0)
                m_source = context;
            else if (std::strcmp(context->filter->name, "buffersink") == 0)
                m_sink = context;
        }
    }
    if (rc < 0 || m_source == nullptr || m_sink == nullptr)
    {
        AppLog().Log(LogLevel::Error, "video processing: cannot build \"%s\" for %dx%d format %d (%d)",
                     chain.c_str(), width, height, format, rc);
        Free();
        return false;
    }
    m_chain = chain;
    m_width = width;
    m_height = height;
    m_format = format;
    m_pts = 0;
    return true;
}

// The frame returned belongs to the caller. The input is not altered, as the timestamp is set on
// the clone.
AVFrame* CRcvFilterGraph::Filter(const AVFrame& frame)
{
    if (m_graph == nullptr)
        return nullptr;
    const FfmpegApi& api = m_loader.Api();
    const FfmpegFilterApi& f = m_loader.FilterApi();
    // The graph takes its own reference; the picture keeps the decoder's.
    AVFrame* in = api.av_frame_clone(&frame);
    if (in == nullptr)
        return nullptr;
    // A plain counter gives the filters steadily rising timestamps even when the recording is
    // stepped or played backwards. The picture's real time is carried by Derived.
    in->pts = m_pts++;
    // With no flags set, the buffer source takes over the reference when it succeeds and leaves an
    // empty frame; freeing `in` afterwards is right for both outcomes.
    int rc = f.av_buffersrc_add_frame_flags(m_source, in, 0);
    api.av_frame_free(&in);
    if (rc < 0)
        return nullptr;
    AVFrame* out = api.av_frame_alloc();
    if (out == nullptr)
        return nullptr;
    // A negative result includes the case where the chain wants more input before giving anything;
    // Process then presents the raw picture.
    if (f.av_buffersink_get_frame(m_sink, out) < 0)
    {
        api.av_frame_free(&out);
        return nullptr;
    }
    return out;
}

// ---- processor ----

CRcvProcessor::CRcvProcessor(const CFfmpegLoader* loader) : m_loader(loader) {}

CRcvProcessor::~CRcvProcessor()
{
    // Buffers still held by frames outlive the pool; the last one frees it.
    if (m_pool != nullptr)
        m_loader->Api().av_buffer_pool_uninit(&m_pool);
}

RcvPicturePtr CRcvProcessor::Process(const RcvPicturePtr& raw, const RcvProcessingOptions& options,
                                     bool shownAtOnce)
{
    bool restart = false;
    // The options are taken over before the picture is looked at, so Applied() is current even for
    // a blank one. A change arriving with a blank picture still leads to a restart, because the
    // cleared m_haveLast forces it on the next picture.
    if (!(options == m_applied))
    {
        restart = true;
        m_graphFailed = false;
        m_applied = options;
    }
    if (!raw || raw->m_frame == nullptr)
    {
        // A blank picture breaks the run of pictures averaged.
        m_haveLast = false;
        return raw;
    }
    // A gap in sequence breaks the run only for a picture shown at once: after 10, picture 13
    // continues the mean during playback but restarts it after a seek. Showing 10 again, or 9,
    // restarts it in both cases.
    if (!m_haveLast || raw->m_discontinuity || raw->m_member != m_lastMember ||
        raw->m_sequence <= m_lastSequence || (shownAtOnce && raw->m_sequence != m_lastSequence + 1))
        restart = true;
    m_haveLast = true;
    m_lastSequence = raw->m_sequence;
    m_lastMember = raw->m_member;
    if (!options.m_enabled || m_loader == nullptr || !m_loader->IsLoaded())
        return raw;
    AVFrame* processed = nullptr;
    if (options.m_mode == 0)
        processed = Filter(*raw->m_frame, options, restart);
    else if (options.m_mode == 1)
        processed = Dewarp(*raw->m_frame, options);
    return processed != nullptr ? Derived(*raw, processed) : raw;
}

AVFrame* CRcvProcessor::Filter(const AVFrame& frame, const RcvProcessingOptions& options, bool restart)
{
    const std::string chain = RcvFilterChain(options);
    // An empty chain means there is nothing to do, and null lets the raw picture through without a
    // copy.
    if (chain.empty() || !m_loader->IsFilterLoaded())
        return nullptr;
    if (!m_graph)
        m_graph = std::make_unique<CRcvFilterGraph>(*m_loader);
    const bool layoutChanged = !m_graph->Matches(chain, frame.width, frame.height, frame.format);
    if (layoutChanged)
        m_graphFailed = false;
    if (m_graphFailed)
        return nullptr;
    // A rebuilt graph holds no earlier pictures: that is the reset.
    if (restart || layoutChanged)
    {
        if (!m_graph->Build(chain, frame.width, frame.height, frame.format, frame.sample_aspect_ratio.num,
                            frame.sample_aspect_ratio.den))
        {
            m_graphFailed = true;
            return nullptr;
        }
    }
    return m_graph->Filter(frame);
}

AVFrame* CRcvProcessor::Dewarp(const AVFrame& frame, const RcvProcessingOptions& options)
{
    // Resolved for each picture because the proposed centre and radius depend on its size; the
    // comparison in Matches then decides whether the table is still good.
    const RcvDewarpCircle circle = RcvResolveDewarpCircle(options.m_dewarpText, frame.width, frame.height);
    const int32_t strides[4] = {frame.linesize[0], frame.linesize[1], frame.linesize[2], frame.linesize[3]};
    if (!m_map.Matches(circle, frame.width, frame.height, frame.format, strides) &&
        !m_map.Build(circle, frame.width, frame.height, frame.format, strides))
        return nullptr;
    const FfmpegApi& api = m_loader->Api();
    // The panoramas' buffers come from a pool: a picture's worth of fresh
    // memory each time costs page faults on the order of the remap itself.
    int shiftX = 0, shiftY = 0, planes = 0;
    // The result needs no check: the table could not have matched or been built for a format this
    // call refuses.
    RcvPlanarLayout(frame.format, &shiftX, &shiftY, &planes);
    int32_t linesizes[3] = {};
    size_t planeOffsets[3] = {};
    size_t size = 0;
    for (int p = 0; p < planes; ++p)
    {
        const int sx = p == 0 ? 0 : shiftX, sy = p == 0 ? 0 : shiftY;
        // Lines are padded to a multiple of 64 bytes, so a width of 1000 takes 1024. The target's
        // stride may differ from the source's, since the table holds source offsets only.
        linesizes[p] = ((-((-frame.width) >> sx)) + 63) & ~63;
        // The planes follow one another in a single buffer. For 1920x1080 in 4:2:0 they start at
        // 0, 2073600 and 2592000, and the size comes to 3110400 before the reserve added below.
        planeOffsets[p] = size;
        size += static_cast<size_t>(linesizes[p]) * static_cast<size_t>(-((-frame.height) >> sy));
    }
    size += 64; // what SIMD readers of the picture may read past its end
    // A pool hands out buffers of one size only, so a new size needs a new pool. Frames still
    // holding buffers of the old one keep them until they are released.
    if (m_pool == nullptr || m_poolSize != size)
    {
        if (m_pool != nullptr)
            api.av_buffer_pool_uninit(&m_pool);
        m_pool = api.av_buffer_pool_init(size, nullptr);
        m_poolSize = size;
        if (m_pool == nullptr)
            return nullptr;
    }
    AVFrame* out = api.av_frame_alloc();
    if (out == nullptr)
        return nullptr;
    AVBufferRef* buffer = api.av_buffer_pool_get(m_pool);
    if (buffer == nullptr)
    {
        api.av_frame_free(&out);
        return nullptr;
    }
    // From here the frame owns the buffer, and freeing the frame gives it back to the pool. One
    // reference covers all planes.
    out->buf[0] = buffer;
    for (int p = 0; p < planes; ++p)
    {
        out->data[p] = buffer->data + planeOffsets[p];
        out->linesize[p] = linesizes[p];
    }
    out->width = frame.width;
    out->height = frame.height;
    out->format = frame.format;
    // The aspect ratio and colour description are carried over so that the panorama is interpreted
    // as the source would be.
    out->sample_aspect_ratio = frame.sample_aspect_ratio;
    out->color_range = frame.color_range;
    out->colorspace = frame.colorspace;
    out->color_primaries = frame.color_primaries;
    out->color_trc = frame.color_trc;
    out->chroma_location = frame.chroma_location;
    out->pts = frame.pts;
    m_map.Apply(frame, out, FullRange(frame) ? 0 : 16);
    return out;
}
