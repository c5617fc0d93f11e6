// Identifiers, class information and semantic contexts of the recorders'
// own EBML elements. The contexts are static data; their global-context
// hook is libebml's, so EBML void and CRC elements are accepted anywhere.
#include "media/EbmlElements.h"

#include "base/LCTime.h"

#include <ebml/EbmlContexts.h>

using namespace libebml;

// Class information of one element: its identifier and its context (no
// children), with `parentContext` a pointer or nullptr.
#define QB_EBML_LEAF(Name, Id, IdLength, DebugName, parentContext)                                           \
    static const EbmlId Id_##Name(Id, IdLength);                                                             \
    extern const EbmlSemanticContext Context_##Name;                                                         \
    const EbmlSemanticContext Context_##Name(0, nullptr, parentContext, *GetEbmlGlobal_Context,              \
                                             &Name::ClassInfos);                                             \
    const EbmlCallbacks Name::ClassInfos(Name::Create, Id_##Name, DebugName, Context_##Name);

// As the leaf macro, but with a child table: ContextList_Name must be defined above the use,
// because std::size takes its length. The constructor is defined here too, while leaves need
// theirs written out. IdLength must agree with the marker in the identifier's first byte: 0x2E is
// 0010 1110, two zeros before the first one, so three bytes. Context and class information refer
// to each other; the context takes only an address, so it can be built first.
#define QB_EBML_MASTER(Name, Id, IdLength, DebugName, parentContext)                                         \
    static const EbmlId Id_##Name(Id, IdLength);                                                             \
    extern const EbmlSemanticContext Context_##Name;                                                         \
    const EbmlSemanticContext Context_##Name(std::size(ContextList_##Name), ContextList_##Name,              \
                                             parentContext, *GetEbmlGlobal_Context, &Name::ClassInfos);      \
    const EbmlCallbacks Name::ClassInfos(Name::Create, Id_##Name, DebugName, Context_##Name);                \
    Name::Name() : EbmlMaster(Context_##Name) {}

// Mandatory (M) or optional (O) child; every child is unique.
#define QB_M(Child) EbmlSemantic(true, true, Child::ClassInfos)
// An optional child is not made with its master. Mandatory ones are, as defaults, which is why
// ReadChildren empties a master before it reads the file's own children.
#define QB_O(Child) EbmlSemantic(false, true, Child::ClassInfos)

extern const EbmlSemanticContext Context_SignatureSlot;
extern const EbmlSemanticContext Context_RecHeader;
extern const EbmlSemanticContext Context_RawHeader;

// --- Signature and resynchronisation elements ------------------------------

static const EbmlSemantic ContextList_SignatureSlot[] = {
    QB_M(SignatureHash),
    QB_M(SignatureAlgo),
    QB_M(SignatureCertificate),
};
// Only the three listed elements belong to the slot. SignatureData and the leaves after it pass
// nullptr as parent, so they have no enclosing context here.
QB_EBML_MASTER(SignatureSlot, kIdSignatureSlot, 4, "SignatureSlot", &Context_SignatureSlot)
QB_EBML_LEAF(SignatureHash, kIdSignatureHash, 2, "SignatureHash", &Context_SignatureSlot)
QB_EBML_LEAF(SignatureAlgo, kIdSignatureAlgo, 2, "SignatureAlgo", &Context_SignatureSlot)
QB_EBML_LEAF(SignatureCertificate, kIdSignatureCertificate, 2, "SignatureCertificate", &Context_SignatureSlot)
QB_EBML_LEAF(SignatureData, kIdSignatureData, 2, "SignatureData", nullptr)
QB_EBML_LEAF(LastSignature, kIdLastSignature, 2, "LastSignature", nullptr)
QB_EBML_LEAF(FinalSignature, kIdFinalSignature, 2, "FinalSignature", nullptr)
QB_EBML_LEAF(AuditTrail, kIdAuditTrail, 2, "AuditTrail", nullptr)
QB_EBML_LEAF(SyncElem, kIdSyncElem, 2, "SyncElem", nullptr)

SignatureHash::SignatureHash() {}
SignatureAlgo::SignatureAlgo() {}
SignatureCertificate::SignatureCertificate() {}
SignatureData::SignatureData() {}
LastSignature::LastSignature() {}
FinalSignature::FinalSignature() {}
AuditTrail::AuditTrail() {}
// The value goes in as the default, so a new SyncElem already counts as set. libebml leaves out
// elements that hold their default unless told to write defaults, so a writer must ask for them.
// The value needs all eight bytes: 2 of identifier, 1 of size and 8 of data make kSyncElemSize,
// 11.
SyncElem::SyncElem() : EbmlUInteger(kSyncElemValue) {}

// --- RecHeader ---------------------------------------------------------------

static const EbmlSemantic ContextList_RecHeader[] = {
    QB_M(RecName),      QB_M(RecDescription), QB_M(RecStartTime), QB_M(RecEndTime),  QB_O(RecEncryption),
    QB_O(RecPwdDigest), QB_O(RecCameraName),  QB_O(RecBitrate),   QB_M(RecCameraId),
};
QB_EBML_MASTER(RecHeader, kIdRecHeader, 3, "RecHeader", nullptr)
QB_EBML_LEAF(RecName, 0x2E691E, 3, "RecName", &Context_RecHeader)
QB_EBML_LEAF(RecDescription, 0x2E791F, 3, "RecDescription", &Context_RecHeader)
QB_EBML_LEAF(RecStartTime, 0x2EEE62, 3, "RecStartTime", &Context_RecHeader)
QB_EBML_LEAF(RecEndTime, 0x2E5438, 3, "RecEndTime", &Context_RecHeader)
QB_EBML_LEAF(RecEncryption, 0x2E2311, 3, "RecEncryption", &Context_RecHeader)
QB_EBML_LEAF(RecPwdDigest, 0x2E1422, 3, "RecPwdDigest", &Context_RecHeader)
QB_EBML_LEAF(RecCameraName, 0x2E1433, 3, "RecCameraName", &Context_RecHeader)
QB_EBML_LEAF(RecBitrate, 0x2E1444, 3, "RecBitrate", &Context_RecHeader)
QB_EBML_LEAF(RecCameraId, 0x2E1455, 3, "CameraId", &Context_RecHeader)

RecName::RecName() {}
// No default is passed to the base, so a new element has no value until one is read or assigned;
// ReadChildren attaches a leaf only once its value is set.
RecDescription::RecDescription() {}
RecStartTime::RecStartTime() {}
RecEndTime::RecEndTime() {}
RecEncryption::RecEncryption() {}
RecPwdDigest::RecPwdDigest() {}
RecCameraName::RecCameraName() {}
RecBitrate::RecBitrate() {}
RecCameraId::RecCameraId() {}

// --- RawHeader ---------------------------------------------------------------

static const EbmlSemantic ContextList_RawHeader[] = {
    QB_M(RawName),     QB_M(RawDescription), QB_M(RawStartTime),    QB_M(RawEndTime), QB_O(RawCameraName),
    QB_M(RawCameraId), QB_M(RawRecorderId),  QB_O(RawRecorderName), QB_M(RawResX),    QB_M(RawResY),
    QB_M(RawDuration), QB_M(RawCompression), QB_M(RawInterlaced),
};
// Identifier 0x2E691E makes a RawName, an EbmlString, in this context, but a RecName, an
// EbmlUnicodeString, under RecHeader. Look children up by class, as EbmlChild does. Since reading
// drops the defaults, even a mandatory child can be absent afterwards.
QB_EBML_MASTER(RawHeader, kIdRawHeader, 3, "RawHeader", nullptr)
QB_EBML_LEAF(RawName, 0x2E691E, 3, "RawName", &Context_RawHeader)
QB_EBML_LEAF(RawDescription, 0x2E791F, 3, "RawDescription", &Context_RawHeader)
QB_EBML_LEAF(RawStartTime, 0x2EEE62, 3, "RawStartTime", &Context_RawHeader)
QB_EBML_LEAF(RawEndTime, 0x2E5438, 3, "RawEndTime", &Context_RawHeader)
QB_EBML_LEAF(RawCameraName, 0x2E1433, 3, "RawCameraName", &Context_RawHeader)
QB_EBML_LEAF(RawCameraId, 0x2E1455, 3, "CameraId", &Context_RawHeader)
QB_EBML_LEAF(RawRecorderId, 0x2E1452, 3, "CameraId", &Context_RawHeader)
QB_EBML_LEAF(RawRecorderName, 0x2E1451, 3, "RawRecorderName", &Context_RawHeader)
QB_EBML_LEAF(RawResX, 0x2E1446, 3, "RawResX", &Context_RawHeader)
QB_EBML_LEAF(RawResY, 0x2E1447, 3, "RawResY", &Context_RawHeader)
QB_EBML_LEAF(RawDuration, 0x2E1448, 3, "RawDuration", &Context_RawHeader)
QB_EBML_LEAF(RawCompression, 0x2E1449, 3, "RawCompression", &Context_RawHeader)
QB_EBML_LEAF(RawInterlaced, 0x2E1450, 3, "RawInterlaced", &Context_RawHeader)

RawName::RawName() {}
// A further child needs four things: its class in the header, an entry in the context list, a leaf
// line with its identifier, and a constructor here.
RawDescription::RawDescription() {}
RawStartTime::RawStartTime() {}
RawEndTime::RawEndTime() {}
RawCameraName::RawCameraName() {}
RawCameraId::RawCameraId() {}
RawRecorderId::RawRecorderId() {}
RawRecorderName::RawRecorderName() {}
RawResX::RawResX() {}
RawResY::RawResY() {}
RawDuration::RawDuration() {}
RawCompression::RawCompression() {}
RawInterlaced::RawInterlaced() {}

// --- Dates -------------------------------------------------------------------

void SetEbmlDateFromFileTime(EbmlDate& date, int64_t fileTime)
{
    // libebml stores the date as signed 64-bit nanoseconds from the start of 2001, so the time
    // must lie within about 292 years of that. File time 116444736015000000, 1.5 s after the start
    // of 1970, becomes second 1.
    date.SetEpochDate(FileTimeToUnixTime(fileTime));
}

int64_t EbmlDateToFileTime(const EbmlDate& date)
{
    // The way back restores whole seconds only: second 1 gives 116444736010000000, so compare a
    // stored time with its source at that precision.
    return UnixTimeToFileTime(date.GetEpochDate());
}
