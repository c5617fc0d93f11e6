// How the receiver opens a recording by name until told otherwise: through
// the engine's own opening and decoder.
#pragma once

#include "receiver/CRcvReceiver.h"

RcvDecoderFactory RcvDefaultDecoderFactory();
