// Every fixed value of the export stamp in one place: the chained digest's
// starting state and re-keying mask, the signature block's marker and the
// stamp text's fixed lines. Every writer and checker of the signature
// blocks must use these same values.
#pragma once

#include <cstdint>

namespace ExportStamp
{
// Starting state of the chained digest (MD5 block processing with these in
// place of the standard initial words).
constexpr uint32_t kDigestInit[4] = {0x5A3C96E1u, 0xC7D2184Bu, 0x0F61B3A5u, 0x9E4D7C28u};
// XORed into each state word after every picture element.
constexpr uint32_t kRekeyMask = 0x3B9AC6D5u;

// Signature block (an MPEG-4 user-data element, start code 00 00 01 B2).
constexpr uint8_t kBlockMarker = 0x17; // bytes 4 to 7
constexpr int kDigestTextOffset = 8;   // 32 lower-case hex characters
constexpr int kPieceNumberOffset = 40;
constexpr int kPieceOffset = 41;
constexpr int kPieceChars = 32;
constexpr int kBlockBytesWithoutPiece = 41;
constexpr int kBlockBytesMax = kPieceOffset + kPieceChars + 1;

constexpr const char* kStampPrefix = "STAMPED by Varnoke SEALKIT on ";
constexpr const char* kLineOutside = "----- SIGNATURE CREATED OUTSIDE RECORDING SYSTEM ----";
constexpr const char* kLineNoProof = "-------  CANNOT BE USED AS PROOF OF ANYTHING --------";
constexpr const char* kLinePadding = "+++++++ Padding data to make signature longer +++++++";
constexpr const char* kHexLineHead = "---------- ";
constexpr const char* kHexLineTail = " ---------";
} // namespace ExportStamp
