// MPEG-4 Part 2 video object layer and plane headers (ISO/IEC 14496-2).
#pragma once

#include "media/StreamFrame.h"

// The video object layer at the start of the data (behind optional visual
// object sequence, user data and visual object headers). S_OK or E_FAIL.
HRESULT ParseMpeg4Vol(const uint8_t* data, size_t length, Mpeg4VolInfo* info);
// The coding type of the plane at the start of the data (or of the first
// plane behind leading user data or a group header): 1 I, 2 P, 3 B; a
// sprite plane or no plane gives E_FAIL.
HRESULT ParseMpeg4VopType(const uint8_t* data, size_t length, int* pictureType);
// The coding type and the time increment (`bitCount` bits) of that plane.
HRESULT ParseMpeg4VopHeader(const uint8_t* data, size_t length, int bitCount, Mpeg4VopInfo* info);
