// What the information side of the engine gives the entry points: opening a
// recording set (on the caller's thread) as one decoder over its members.
#pragma once

#include "receiver/RcvDecoderIfc.h"
#include "receiver/include/PemoReceiver.h"

#include <cstdint>
#include <memory>

class CRcvReceiver;

// RcvOk with `*decoder` set, else RcvIncorrectParameter, RcvUnknownRecording,
// RcvAccessDenied, RcvUnsupported.
int32_t RcvOpenRecordingSet(CRcvReceiver& receiver, const RecordingSetDescriptor& set,
                            std::unique_ptr<RcvDecoderIfc>* decoder);
