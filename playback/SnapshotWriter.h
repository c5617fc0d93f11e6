// Saving the picture a display shows as a JPEG file and, when a trail is
// given, signing the picture, sealing the trail and embedding it. The
// result says what was done, step by step, so that a snapshot is never
// reported as signed when it is not.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string>

class XAuditTrail;
struct CSigningSettings;

// Colour-table entries of a packed bitmap: the used-colours count, or,
// when that is 0 and a pixel has 8 bits or fewer, 2 to the bit count.
uint32_t DibColourTableEntries(uint16_t bitCount, uint32_t usedColours);

// The picture of a packed device-independent bitmap (BITMAPINFOHEADER,
// colour table, pixel rows); 1, 4, 8, 24 and 32 bits per pixel without
// compression, rows bottom-up or top-down. A null image when the bytes do
// not hold what the header says.
QImage ImageFromPackedDib(const uint8_t* data, size_t size);

struct SSnapshotResult
{
    bool saved = false;  // the JPEG file was written
    bool signedPicture = false; // the picture bytes carry a signature
    bool sealed = false; // the trail's checksum was computed
    bool embedded = false; // the sealed trail is in the file
    // Why a step was not done (a short English reason the operator reads
    // through the translator); empty when all went well.
    std::string problem;
    // The EAuditError that kept the picture unsigned, AuditOk otherwise.
    int signingError = 0;

    // The file is a complete signed snapshot.
    bool IsSigned() const { return saved && signedPicture && sealed && embedded; }
    // The file carries its sealed trail, with empty signature fields when
    // the picture could not be signed: who took it, when and from what
    // stays on record.
    bool HasTrail() const { return saved && sealed && embedded; }
};

// Saves the bitmap at `path` as JPEG; with `trail`, signs it with the
// material the settings name, seals the trail and embeds it. Without
// usable key material the trail is still sealed and embedded, its
// signature fields present and empty.
SSnapshotResult WriteSnapshot(const uint8_t* dib, size_t size, const std::string& path, XAuditTrail* trail,
                              const CSigningSettings& signing);
