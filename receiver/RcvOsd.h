// The on-screen text of a display: what the camera's overlay text block
// ("#CAM_OV") of the pictures says, and the text the display's overlay
// settings and field list make of it for the frame sink, which draws it.
//
// Threads: CRcvOsdTracker belongs to the decoder (decode thread); the
// fields it gives are immutable and shared by the pictures that carry
// them. CRcvOsdComposer belongs to the presenter thread.
#pragma once

#include "media/CUserDataParser.h"
#include "media/OverlaySettings.h"
#include "receiver/RcvPicture.h"
#include "receiver/include/pemo_sink.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct RcvDisplaySettings;

// The items of the latest block, UTF-8, as the parser stores them.
struct RcvOsdFields
{
    std::string m_name, m_operator, m_position, m_preset, m_date, m_time, m_user;
    int32_t m_x = 0, m_y = 0, m_fontFace = 0, m_fontSize = 0;
};

// The last overlay text block in a compressed picture: MPEG-1/2/4 user data
// (00 00 01 B2 "#CAM_OV...") or, for H.264, an SEI
// user_data_unregistered message behind the recorders' identifier. False
// when the picture holds none.
bool RcvFindOverlayBlock(int32_t codecKind, const uint8_t* data, size_t length, std::string* block);

// Calls `visit` with the payload behind the recorders' identifier of every
// SEI user_data_unregistered message of an H.264 picture, in start codes or
// unit lengths (emulation-prevention bytes removed).
void RcvForEachRecSeiPayload(const uint8_t* data, size_t length,
                             const std::function<void(const uint8_t*, size_t)>& visit);

// What the sink is given: the text (empty: none) and its font and place.
struct RcvResolvedOsd
{
    std::string m_text;
    int32_t m_fontFace = 0, m_fontSize = 0, m_x = 0, m_y = 0;
    bool m_singleLine = false;
};

// Replaces the field list's tokens by the items: each token is followed by
// a blank or a line feed, and a token whose item is empty goes with its
// separator. Settings that are not loaded (tag other than 7) give no text.
// A position of -1 (any negative one) takes the block's; a font face
// outside 1-8 or a size outside 1-4 takes the block's.
RcvResolvedOsd RcvResolveOsd(const RcvOsdFields& fields, const OverlaySettings& settings,
                             const std::string& list);

// The decode thread's view of the blocks read: the latest one since the
// last reset (a seek), parsed once; without one, a block made of each
// picture's time, as the reader makes for sources that carry none. The
// name falls back to the recording's camera name.
class CRcvOsdTracker
{
public:
    explicit CRcvOsdTracker(std::string cameraName = std::string()) : m_cameraName(std::move(cameraName)) {}

    // Looks for a block in a compressed picture about to be decoded.
    void NotePicture(int32_t codecKind, const uint8_t* data, size_t length);
    void NoteBlock(const std::string& block);
    // Forgets the blocks read: what follows a seek is not what preceded it.
    void Reset();
    // The fields for a picture of that time (file time, UTC).
    std::shared_ptr<const RcvOsdFields> FieldsFor(int64_t pictureTime);

private:
    std::shared_ptr<const RcvOsdFields> Parsed(CUserDataParser& parser, const std::string& block) const;

    std::string m_cameraName;
    CUserDataParser m_parser;
    std::string m_lastBlock;
    std::shared_ptr<const RcvOsdFields> m_blockFields; // null until a block came
    int64_t m_fallbackSecond = INT64_MIN;
    std::shared_ptr<const RcvOsdFields> m_fallbackFields;
};

// Where the picture lies in a frame the converter filled: the visible part
// of the picture in a composed frame, else the whole frame.
void RcvPlacePicture(PemoFrame* frame, const RcvPicture& picture, const RcvDisplaySettings& settings);

// Fills a frame's text for a picture under the display's settings; the
// text stays valid while `keep` holds it. Resolves again only when the
// picture's fields or the settings changed.
class CRcvOsdComposer
{
public:
    void Fill(const RcvPicture& picture, const std::shared_ptr<const RcvDisplaySettings>& settings,
              PemoOsd* osd, std::shared_ptr<const std::string>* keep);

private:
    std::shared_ptr<const RcvOsdFields> m_fields;
    std::shared_ptr<const RcvDisplaySettings> m_settings;
    RcvResolvedOsd m_resolved;
    std::shared_ptr<const std::string> m_text;
};
