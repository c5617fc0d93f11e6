// The recorders' own EBML elements, defined on libebml: the header of a
// Matroska recording (RecHeader), the header of a simple EBML image of a
// loop recording (RawHeader), the signature and audit-trail elements of
// signed recordings and the resynchronisation marker SyncElem that stands
// between the clusters of a recorder's Matroska stream.
//
// The identifiers are fixed by the recorders' file format. RecHeader and
// RawHeader use the same identifiers for their children; the parent decides
// which class is meant.
#pragma once

#include <ebml/EbmlBinary.h>
#include <ebml/EbmlDate.h>
#include <ebml/EbmlMaster.h>
#include <ebml/EbmlString.h>
#include <ebml/EbmlUInteger.h>
#include <ebml/EbmlUnicodeString.h>

#include <cstdint>

// Identifiers with their length marker, as they appear in a file.
enum EOwnEbmlId : uint32_t
{
    kIdSignatureSlot = 0x1B538667,
    kIdSignatureHash = 0x7E9A,
    kIdSignatureAlgo = 0x7E8A,
    kIdSignatureCertificate = 0x7EA6,
    kIdSignatureData = 0x7EB6,
    kIdLastSignature = 0x7EB7,
    kIdFinalSignature = 0x7E87,
    kIdAuditTrail = 0x7EA2,
    kIdSyncElem = 0x5555,
    kIdRecHeader = 0x2E8751,
    kIdRawHeader = 0x2E8752,
    kIdEbmlHead = 0x1A45DFA3,
};

// The value of every SyncElem: its eight data bytes are 20 30 40 50 60 70
// 80 90, so a rendered SyncElem is 55 55 88 followed by them.
constexpr uint64_t kSyncElemValue = 0x2030405060708090ull;
constexpr uint8_t kSyncMarker[8] = {0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
constexpr size_t kSyncElemSize = 11;
// Cluster time codes count milliseconds; one above this is damage, as its
// time in 100 ns units, added to a recording's start, would not fit 64 bits.
constexpr uint64_t kMaxClusterTimecode = (INT64_MAX / 4) / 10000;

// libebml's class macro names these unqualified.
using libebml::EbmlCallbacks;
using libebml::EbmlElement;
using libebml::EbmlId;

#define QB_EBML_CLASS(Name, Base)                                                                            \
    class Name : public libebml::Base                                                                        \
    {                                                                                                        \
    public:                                                                                                  \
        Name();                                                                                              \
        EBML_CONCRETE_CLASS(Name)                                                                            \
    };

// Signature and audit-trail elements.
QB_EBML_CLASS(SignatureSlot, EbmlMaster)
QB_EBML_CLASS(SignatureHash, EbmlUInteger)
QB_EBML_CLASS(SignatureAlgo, EbmlUInteger)
QB_EBML_CLASS(SignatureCertificate, EbmlUnicodeString)
QB_EBML_CLASS(SignatureData, EbmlBinary)
QB_EBML_CLASS(LastSignature, EbmlBinary)
QB_EBML_CLASS(FinalSignature, EbmlBinary)
QB_EBML_CLASS(AuditTrail, EbmlUnicodeString)
QB_EBML_CLASS(SyncElem, EbmlUInteger)

// Header of a Matroska recording.
QB_EBML_CLASS(RecHeader, EbmlMaster)
QB_EBML_CLASS(RecName, EbmlUnicodeString)
QB_EBML_CLASS(RecDescription, EbmlUnicodeString)
QB_EBML_CLASS(RecStartTime, EbmlDate)
QB_EBML_CLASS(RecEndTime, EbmlDate)
QB_EBML_CLASS(RecEncryption, EbmlUInteger)
QB_EBML_CLASS(RecPwdDigest, EbmlBinary)
QB_EBML_CLASS(RecCameraName, EbmlUnicodeString)
QB_EBML_CLASS(RecBitrate, EbmlUInteger)
QB_EBML_CLASS(RecCameraId, EbmlUInteger)

// Header of a simple EBML image of a loop recording.
QB_EBML_CLASS(RawHeader, EbmlMaster)
QB_EBML_CLASS(RawName, EbmlString)
QB_EBML_CLASS(RawDescription, EbmlString)
QB_EBML_CLASS(RawStartTime, EbmlDate)
QB_EBML_CLASS(RawEndTime, EbmlDate)
QB_EBML_CLASS(RawCameraName, EbmlString)
QB_EBML_CLASS(RawCameraId, EbmlUInteger)
QB_EBML_CLASS(RawRecorderId, EbmlUInteger)
QB_EBML_CLASS(RawRecorderName, EbmlString)
QB_EBML_CLASS(RawResX, EbmlUInteger)
QB_EBML_CLASS(RawResY, EbmlUInteger)
QB_EBML_CLASS(RawDuration, EbmlUInteger)
QB_EBML_CLASS(RawCompression, EbmlUInteger)
QB_EBML_CLASS(RawInterlaced, EbmlUInteger)

#undef QB_EBML_CLASS

// The EBML date of a file time (100 ns since 1601, UTC), kept to whole
// seconds: the sub-second part is dropped. Seconds are 64-bit, so times
// after 2038 survive.
void SetEbmlDateFromFileTime(libebml::EbmlDate& date, int64_t fileTime);
// The file time of an EBML date, in whole seconds.
int64_t EbmlDateToFileTime(const libebml::EbmlDate& date);
