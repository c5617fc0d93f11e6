#include "receiver/RcvClock.h"

std::shared_ptr<RcvTimeSourceIfc> RcvSteadyTimeSource()
{
    // Never destroyed: connections may outlive static destruction.
    static const auto* source = new std::shared_ptr<RcvTimeSourceIfc>(std::make_shared<CRcvSteadyTime>());
    return *source;
}
