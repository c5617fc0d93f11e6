// The display's on-screen text: blocks found in pictures, their fields and
// the text the field list makes of them.
#include "receiver/RcvOsd.h"

#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "media/CFfmpegLoader.h"
#include "media/H264Header.h"
#include "media/RecUserData.h"
#include "media/StartCodes.h"
#include "media/StreamFrame.h"
#include "receiver/RcvConvert.h"
#include "receiver/RcvDisplaySettings.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace
{
constexpr std::string_view kMarker = kOverlayMarker;

bool StartsWithMarker(const uint8_t* data, size_t length)
{
    // The length test comes first so that memcmp does not read past data shorter than the marker.
    return length >= kMarker.size() && std::memcmp(data, kMarker.data(), kMarker.size()) == 0;
}

// The block's text: up to its first zero byte (padding in front of the
// next start code or at the end of an SEI payload).
std::string BlockText(const uint8_t* data, size_t length)
{
    const void* zero = std::memchr(data, 0, length);
    if (zero != nullptr)
        length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
    return std::string(reinterpret_cast<const char*>(data), length);
}

// Each marked user-data section overwrites the block, so the last one in the picture wins; the
// block stays untouched when none is marked.
bool FindMpegBlock(const uint8_t* data, size_t length, std::string* block)
{
    bool found = false;
    for (size_t p = FindStartCodeOf(data, length, 0xB2); p != kNoStartCode;
         p = FindStartCodeOf(data, length, 0xB2, p + 4))
    {
        // Skips the start code itself (00 00 01 B2); the text then runs to the next start code of
        // whatever kind, or to the end of the data.
        const size_t begin = p + 4;
        size_t end = FindStartCode(data, length, begin);
        if (end == kNoStartCode)
            end = length;
        if (begin <= end && StartsWithMarker(data + begin, end - begin))
        {
            *block = BlockText(data + begin, end - begin);
            found = true;
        }
        if (end >= length)
            break;
    }
    return found;
}

// Reads one ff-coded number of an SEI message (type or size).
bool SeiNumber(const std::vector<uint8_t>& rbsp, size_t& at, size_t& value)
{
    value = 0;
    // Each FF adds 255 and the first other byte ends the number: FF FF 05 gives 255 + 255 + 5 =
    // 515. Data that ends before that last byte gives false.
    while (at < rbsp.size() && rbsp[at] == 0xFF)
    {
        value += 255;
        ++at;
    }
    if (at >= rbsp.size())
        return false;
    value += rbsp[at++];
    return true;
}

bool FindSeiBlock(const uint8_t* data, size_t length, std::string* block)
{
    bool found = false;
    RcvForEachRecSeiPayload(data, length, [&](const uint8_t* payload, size_t size) {
        if (StartsWithMarker(payload, size))
        {
            *block = BlockText(payload, size);
            found = true;
        }
    });
    return found;
}

// Position of one of the tokens at `at`, longest first, so that "#oflUser"
// does not take the front of "#oflUserText".
const std::string* TokenValue(std::string_view list, size_t at, const RcvOsdFields& f, size_t* tokenLength)
{
    struct Token
    {
        std::string_view m_name;
        const std::string RcvOsdFields::*m_value;
    };
    static const Token kTokens[] = {
        {"#oflRemoteDate", &RcvOsdFields::m_date},   {"#oflRemoteTime", &RcvOsdFields::m_time},
        {"#oflPosition", &RcvOsdFields::m_position}, {"#oflUserText", &RcvOsdFields::m_user},
        {"#oflPreset", &RcvOsdFields::m_preset},     {"#oflName", &RcvOsdFields::m_name},
        {"#oflUser", &RcvOsdFields::m_operator},
    };
    // The first match wins, hence the order of the table. compare cuts the piece at the end of the
    // list, so a name longer than what is left does not match.
    for (const Token& t : kTokens)
        if (list.compare(at, t.m_name.size(), t.m_name) == 0)
        {
            *tokenLength = t.m_name.size();
            return &(f.*t.m_value);
        }
    return nullptr;
}
} // namespace

void RcvForEachRecSeiPayload(const uint8_t* data, size_t length,
                             const std::function<void(const uint8_t*, size_t)>& visit)
{
    // One buffer serves all units and is cleared for each, so the pointer given to visit holds
    // only during the call.
    std::vector<uint8_t> rbsp;
    ForEachH264Unit(data, length, [&](const uint8_t* unit, size_t unitSize) {
        if ((unit[0] & 0x1F) != 6)
            return true;
        // The payload without emulation-prevention bytes (00 00 03).
        rbsp.clear();
        // Counting starts behind the unit's header byte. A 3 after two or more zeros is dropped
        // and the count restarts: 00 00 03 01 becomes 00 00 01.
        int zeros = 0;
        for (size_t i = 1; i < unitSize; ++i)
        {
            if (zeros >= 2 && unit[i] == 3)
            {
                zeros = 0;
                continue;
            }
            zeros = unit[i] == 0 ? zeros + 1 : 0;
            rbsp.push_back(unit[i]);
        }
        size_t at = 0;
        size_t type = 0, size = 0;
        // A byte of 0x80 where a message would start is the stop bit that closes the unit.
        while (at < rbsp.size() && rbsp[at] != 0x80 && SeiNumber(rbsp, at, type) && SeiNumber(rbsp, at, size))
        {
            // A size beyond the bytes left ends the walk through this unit. The subtraction cannot
            // wrap, since SeiNumber leaves the position no further than the end.
            if (size > rbsp.size() - at)
                break;
            const uint8_t* payload = rbsp.data() + at;
            if (type == 5 && size >= sizeof kRecSeiIdentifier &&
                std::memcmp(payload, kRecSeiIdentifier, sizeof kRecSeiIdentifier) == 0)
                visit(payload + sizeof kRecSeiIdentifier, size - sizeof kRecSeiIdentifier);
            at += size;
        }
        return true;
    });
}

bool RcvFindOverlayBlock(int32_t codecKind, const uint8_t* data, size_t length, std::string* block)
{
    if (data == nullptr || length < 4 || block == nullptr)
        return false;
    switch (codecKind)
    {
    case CodecMpeg1:
    case CodecMpeg2:
    case CodecMpeg4:
        return FindMpegBlock(data, length, block);
    case CodecH264:
        return FindSeiBlock(data, length, block);
    default:
        return false;
    }
}

RcvResolvedOsd RcvResolveOsd(const RcvOsdFields& fields, const OverlaySettings& settings,
                             const std::string& list)
{
    RcvResolvedOsd out;
    if (settings.tag != 7)
        return out;
    out.m_x = settings.xPos >= 0 ? settings.xPos : fields.m_x;
    out.m_y = settings.yPos >= 0 ? settings.yPos : fields.m_y;
    out.m_fontFace = settings.fontFace >= 1 && settings.fontFace <= 8 ? settings.fontFace : fields.m_fontFace;
    out.m_fontSize = settings.fontSize >= 1 && settings.fontSize <= 4 ? settings.fontSize : fields.m_fontSize;
    out.m_singleLine = settings.singleLine != 0;
    std::string& text = out.m_text;
    // With the list "#oflName #oflPreset #oflUserText", name Gate, no preset and user text Yard:
    // Gate is appended, the blank is copied as an ordinary character, the preset goes with its
    // blank, and the result is "Gate Yard".
    for (size_t at = 0; at < list.size();)
    {
        size_t tokenLength = 0;
        const std::string* value = list[at] == '#' ? TokenValue(list, at, fields, &tokenLength) : nullptr;
        if (value == nullptr)
        {
            text += list[at++];
            continue;
        }
        at += tokenLength;
        const bool separated = at < list.size() && (list[at] == ' ' || list[at] == '\n');
        if (value->empty())
        {
            if (separated)
                ++at;
            continue;
        }
        // The item's text is appended without being scanned, so a # inside it is not taken for a
        // token.
        text += *value;
    }
    // An empty last item leaves the separator in front of it, which goes here; a text of
    // separators alone becomes empty and counts as none.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
        text.pop_back();
    return out;
}

void CRcvOsdTracker::NotePicture(int32_t codecKind, const uint8_t* data, size_t length)
{
    // A picture without a block changes nothing: the fields of the last block stay in force.
    std::string block;
    if (RcvFindOverlayBlock(codecKind, data, length, &block))
        NoteBlock(block);
}

void CRcvOsdTracker::NoteBlock(const std::string& block)
{
    // The pointer is tested too because m_lastBlock is also empty before the first block. A
    // repeated block keeps the same fields object, which lets the composer keep its resolved text.
    if (m_blockFields && block == m_lastBlock)
        return;
    m_lastBlock = block;
    m_blockFields = Parsed(m_parser, block);
}

void CRcvOsdTracker::Reset()
{
    // The fallback fields may stay: they depend only on the second and the camera name, which a
    // seek does not change.
    m_parser = CUserDataParser();
    m_lastBlock.clear();
    m_blockFields.reset();
}

std::shared_ptr<const RcvOsdFields> CRcvOsdTracker::FieldsFor(int64_t pictureTime)
{
    if (m_blockFields)
        return m_blockFields;
    // The whole second at or before the picture (floor), and one whose
    // start is a time at all for the first second of the range.
    int64_t second = pictureTime / kFileTimePerSecond;
    // Division rounds toward zero, so a time of -1 gives second 0 with remainder -1 and is moved
    // to second -1. The bound keeps the multiplication below from overflowing at the lowest times.
    if (pictureTime % kFileTimePerSecond < 0 && second > std::numeric_limits<int64_t>::min() / kFileTimePerSecond)
        --second;
    if (!m_fallbackFields || second != m_fallbackSecond)
    {
        // A parser of its own keeps this generated text out of m_parser, which serves the blocks
        // noted.
        CUserDataParser parser;
        m_fallbackFields = Parsed(parser, FormatTimeOverlay(second * kFileTimePerSecond));
        m_fallbackSecond = second;
    }
    return m_fallbackFields;
}

std::shared_ptr<const RcvOsdFields> CRcvOsdTracker::Parsed(CUserDataParser& parser,
                                                           const std::string& block) const
{
    // The block's own date and time win: no picture time is given.
    parser.Parse(block, 0);
    // Each parse makes a new object: pictures that carry earlier fields keep them unchanged, and
    // the composer notices the change by the pointer.
    auto fields = std::make_shared<RcvOsdFields>();
    fields->m_name = WStringToUtf8String(parser.m_name);
    if (fields->m_name.empty())
        fields->m_name = m_cameraName;
    fields->m_operator = WStringToUtf8String(parser.m_operator);
    fields->m_position = WStringToUtf8String(parser.m_position);
    fields->m_preset = WStringToUtf8String(parser.m_preset);
    fields->m_date = WStringToUtf8String(parser.m_date);
    fields->m_time = WStringToUtf8String(parser.m_time);
    fields->m_user = WStringToUtf8String(parser.m_user);
    fields->m_x = parser.m_x;
    fields->m_y = parser.m_y;
    fields->m_fontFace = parser.m_fontFace;
    fields->m_fontSize = parser.m_fontSize;
    return fields;
}

void RcvPlacePicture(PemoFrame* frame, const RcvPicture& picture, const RcvDisplaySettings& settings)
{
    frame->picture = PemoRect{0, 0, frame->width, frame->height};
    if (frame->pixel_format != PEMO_PIX_RGB32 || picture.m_frame == nullptr)
        return;
    const CRcvConverter::Placement p =
        CRcvConverter::Place(picture.m_frame->width, picture.m_frame->height, frame->view.sar_num,
                             frame->view.sar_den, frame->width, frame->height, settings);
    // Right and bottom are exclusive: a picture placed at x 240 with width 1440 ends at 1680.
    frame->picture = PemoRect{p.m_dstX, p.m_dstY, p.m_dstX + p.m_dstW, p.m_dstY + p.m_dstH};
}

void CRcvOsdComposer::Fill(const RcvPicture& picture,
                           const std::shared_ptr<const RcvDisplaySettings>& settings, PemoOsd* osd,
                           std::shared_ptr<const std::string>* keep)
{
    *osd = PemoOsd{};
    keep->reset();
    if (!picture.m_osd || !settings)
        return;
    // Compared by pointer, not by content. Holding both shared pointers keeps a new object from
    // taking the address of the old one and passing for it.
    if (picture.m_osd != m_fields || settings != m_settings)
    {
        m_fields = picture.m_osd;
        m_settings = settings;
        m_resolved = RcvResolveOsd(*m_fields, settings->m_overlay, settings->m_overlayText);
        // A null text records that this pair resolves to none, so the next picture does not
        // resolve it again. A fresh string leaves those held by earlier frames untouched.
        m_text = m_resolved.m_text.empty() ? nullptr : std::make_shared<const std::string>(m_resolved.m_text);
    }
    if (!m_text)
        return;
    *keep = m_text;
    osd->text = m_text->c_str();
    osd->font_face = m_resolved.m_fontFace;
    osd->font_size = m_resolved.m_fontSize;
    osd->x_permille = m_resolved.m_x;
    osd->y_permille = m_resolved.m_y;
    osd->single_line = m_resolved.m_singleLine ? 1 : 0;
}
