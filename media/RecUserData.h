// The recorders' "#REC" block: MPEG-4 user data (00 00 01 B2 "#REC") or an
// H.264 SEI user_data_unregistered message with the identifier
// "TwlkiawAzb-yvdc", followed by eight bytes that carry a 32-bit value
// (the picture's time in seconds since 1970).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Identifier of the recorders' SEI messages: fifteen characters and a zero.
constexpr uint8_t kRecSeiIdentifier[16] = {'T', 'w', 'l', 'k', 'i', 'a', 'w', 'A',
                                           'z', 'b', '-', 'y', 'v', 'd', 'c', 0};
constexpr size_t kRecValueBytes = 8;

struct RecUserDataHolder
{
    uint32_t m_value = 0;
    int32_t m_codecKind = 0; // codec of the stream the block comes from
};

// True when the data starts a "#REC" block of the holder's codec with its
// eight value bytes inside the length.
bool IsRecUserData(const RecUserDataHolder& holder, const uint8_t* data, size_t length);
// Reads the value of the block at the data into the holder; false, leaving
// it unchanged, when the data is no complete block.
bool ReadRecUserDataValue(RecUserDataHolder& holder, const uint8_t* data, size_t length);

// What a picture's MPEG user data says for its on-screen text: the walk
// over the blocks (00 00 01 B2) ends at the first one starting "#CAM",
// which is the text; a "#REC" block before it gives the recorder value.
struct CamUserData
{
    std::string_view m_block; // empty when the picture carries no "#CAM" block
    bool m_haveRec = false;
    uint32_t m_recValue = 0;
};
CamUserData FindCamUserData(int32_t codecKind, const uint8_t* data, size_t length);
