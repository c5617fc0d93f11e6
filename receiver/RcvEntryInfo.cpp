// Entry points for recording information, passwords and fragment
// extraction, and the opening of recording sets.
#include "receiver/RcvEntryInfo.h"

#include "receiver/CRcvReceiver.h"
#include "receiver/RcvResult.h"

int32_t RcvOpenRecordingSet(CRcvReceiver&, const RecordingSetDescriptor&, std::unique_ptr<RcvDecoderIfc>*)
{
    return RcvNotImplemented;
}

extern "C"
{

    int32_t PemoRcvGetRecordingInfo(PemoRcvHandle, const char*, ReceiverRecordingInfo*, const PemoRcvTime*,
                                    const PemoRcvTime*, uint32_t)
    {
        return RcvNotImplemented;
    }

    int32_t PemoRcvSetRecMaterialPassword(PemoRcvHandle, const char*, const char*)
    {
        return RcvNotImplemented;
    }

    int32_t PemoRcvGetRecMaterialPassword(PemoRcvHandle, const char*, char*, uint32_t)
    {
        return RcvNotImplemented;
    }

    int32_t PemoRcvExtractFileEx(PemoRcvHandle, const FragmentJob*, PemoProgressCallback, void*)
    {
        return RcvNotImplemented;
    }

} // extern "C"
