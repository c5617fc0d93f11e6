/*
 * Makes and frees the frames given to a sink and recycles their pixel buffers through the ledger.
 * Creation raises the held count; release lowers it, may keep the buffer as a spare, and wakes
 * waiters.
 */
#include "receiver/RcvSinkFrame.h"

#include <algorithm>

namespace
{
void ReleaseFrame(PemoFrame* frame)
{
    if (frame == nullptr)
        return;
    auto* holder = static_cast<RcvSinkFrame*>(frame->engine_private);
    // This local reference keeps the ledger and its mutex alive past the unlock and the notify,
    // even if the frame held the last one.
    std::shared_ptr<RcvSinkLedger> ledger = std::move(holder->m_ledger);
    if (ledger)
    {
        {
            std::scoped_lock lock(ledger->m_mutex);
            --ledger->m_held;
            if (!holder->m_pixels.empty() && ledger->m_spare.size() < RcvSinkLedger::kMaxSpare)
                ledger->m_spare.push_back(std::move(holder->m_pixels));
        }
        ledger->m_released.notify_all();
    }
    delete holder;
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
    // Moved only after the lock is gone, since the lock uses the ledger's mutex. The ledger must
    // not be null.
    holder->m_ledger = std::move(ledger);
    return holder;
}

void RcvDropSinkFrame(RcvSinkFrame* frame)
{
    if (frame != nullptr)
        ReleaseFrame(&frame->m_frame);
}

void RcvTakePixelBuffer(RcvSinkFrame* frame, size_t bytes)
{
    if (frame->m_pixels.size() != bytes && frame->m_ledger)
    {
        std::scoped_lock lock(frame->m_ledger->m_mutex);
        auto& spare = frame->m_ledger->m_spare;
        // One of the right size first; else any, resized below.
        auto it = std::find_if(spare.begin(), spare.end(), [&](const auto& b) { return b.size() == bytes; });
        if (it == spare.end() && !spare.empty())
            it = spare.end() - 1;
        if (it != spare.end())
        {
            // The frame's old buffer lands in the spare's slot and is freed by the erase.
            frame->m_pixels.swap(*it);
            spare.erase(it);
        }
    }
    frame->m_pixels.resize(bytes);
}
