#include "receiver/RcvDecoderFactory.h"

#include "receiver/RcvResult.h"

RcvDecoderFactory RcvDefaultDecoderFactory()
{
    return [](CRcvReceiver&, const std::string&, int64_t, int64_t, std::unique_ptr<RcvDecoderIfc>*)
    { return static_cast<int32_t>(RcvUnsupported); };
}
