// A lenient walk over the EBML structure of a whole file, as the signature
// verifier needs it: every byte reaches the listener exactly once, as an
// element header or as data of the open element. Every well-formed header
// that fits its parent opens an element, also inside binary data.
#pragma once

#include "media/CBitReader.h"

#include <cstddef>
#include <cstdint>

// An EBML identifier with its length marker (0x1A45DFA3, 0x7EB7); 0 for
// more than four bytes or too few bits.
uint32_t ReadEbmlId(CBitReader& reader);
// An EBML size without its marker; 0 for more than eight bytes or too few
// bits. An all-ones size has no special meaning here: the walk hashes the
// bytes as written, where the readers of recordings refuse an unknown size.
uint64_t ReadEbmlSize(CBitReader& reader);

enum EEbmlNotify
{
    EbmlNotifyHeader = 0,
    EbmlNotifyData = 1,
    EbmlNotifyEnd = 2,
};

// Results of ParseEbmlStream besides the listener's own.
enum EEbmlWalkResult
{
    EbmlWalkEnd = 0,       // end of the file
    EbmlWalkNoId = 1,      // no identifier at the top level
    EbmlWalkNoSize = 2,    // no size at the top level
    EbmlWalkNotEbml = 8,   // the file does not start with an EBML header
};

class EbmlWalkListener
{
public:
    // `depth` is the element's level (0 at the top); a header's bytes, a
    // chunk of data, or no bytes at the end. Non-zero stops the walk with
    // that result.
    virtual int OnElement(uint32_t id, int depth, const uint8_t* bytes, size_t length, EEbmlNotify kind) = 0;

protected:
    ~EbmlWalkListener() = default;
};

class EbmlByteSource
{
public:
    // Up to `size` bytes; 0 at the end or on failure.
    virtual size_t Read(uint8_t* buffer, size_t size) = 0;

protected:
    ~EbmlByteSource() = default;
};

constexpr size_t kEbmlWalkBlock = 8192;

int ParseEbmlStream(EbmlByteSource& source, EbmlWalkListener& listener);
