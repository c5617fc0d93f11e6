#include "receiver/RcvSinkFrame.h"

namespace
{
void ReleaseFrame(PemoFrame* frame)
{
    if (frame == nullptr)
        return;
    auto* holder = static_cast<RcvSinkFrame*>(frame->engine_private);
    std::shared_ptr<RcvSinkLedger> ledger = std::move(holder->m_ledger);
    delete holder;
    if (ledger)
    {
        {
            std::scoped_lock lock(ledger->m_mutex);
            --ledger->m_held;
        }
        ledger->m_released.notify_all();
    }
}
} // namespace

RcvSinkFrame* RcvNewSinkFrame(int32_t displayId, std::shared_ptr<RcvSinkLedger> ledger)
{
    auto* holder = new RcvSinkFrame;
    holder->m_frame.struct_size = sizeof(PemoFrame);
    holder->m_frame.display_id = displayId;
    holder->m_frame.release = ReleaseFrame;
    holder->m_frame.engine_private = holder;
    {
        std::scoped_lock lock(ledger->m_mutex);
        ++ledger->m_held;
    }
    holder->m_ledger = std::move(ledger);
    return holder;
}

void RcvDropSinkFrame(RcvSinkFrame* frame)
{
    if (frame != nullptr)
        ReleaseFrame(&frame->m_frame);
}
