// MPEG-4 with "packed B-pictures", as Xvid and DivX store it in AVI: a
// reference picture and the B picture after it in one chunk, the further B
// pictures of the run alone, then a not-coded picture (N_VOP) in the chunk
// that makes up the count, and the "DivX...p" user data that names the
// packing. ffmpeg's encoder does not pack, so the tests pack its output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Mpeg4Bytes = std::vector<uint8_t>;

// The pictures of an MPEG-4 elementary stream in stream order, each with
// the headers in front of it; empty when there is none.
std::vector<Mpeg4Bytes> SplitMpeg4Pictures(const Mpeg4Bytes& stream);
// The width of vop_time_increment from the stream's VOL; 0 without one.
int Mpeg4TimeIncrementBits(const Mpeg4Bytes& stream);
// The coding type of a picture: 0 I, 1 P, 2 B, 3 S; -1 without a VOP.
int Mpeg4PictureType(const Mpeg4Bytes& picture);
// The chunks of the packed stream, as many as there are pictures.
std::vector<Mpeg4Bytes> PackMpeg4Pictures(const std::vector<Mpeg4Bytes>& pictures, int timeIncrementBits);

// Reads the elementary stream at `m4vPath` (width x height, 25 pictures a
// second) and writes it packed into an AVI file of fourcc XVID; false when
// the stream cannot be read or has no VOL.
bool WritePackedMpeg4Avi(const std::string& m4vPath, const std::string& aviPath, int width, int height);
