// UDP device that answers every datagram it receives: the text comes back
// unchanged, or as a responder object rewrote it. Used by the log console
// so that consoles can find it on the network.
#pragma once

#include "base/net/CLCDevUDP.h"
#include "base/net/CLCEchoResponder.h"

#include <mutex>
#include <string>

class CLCUDPEcho : public CLCDevUDP
{
public:
    using ResponderIfc = CLCEchoResponderIfc;

    static constexpr int kMaxDatagram = 32767;

    CLCUDPEcho();
    ~CLCUDPEcho() override;

    // These throw code 38: the device only answers.
    int Write(const void* buffer, int count) override;
    int WriteByte(uint8_t byte) override;
    int ReadByte(uint8_t* byte) override;
    int GetRxCount() override;
    int Reset() override { return 0; }
    int Close() override;

    // The responder is not owned; null answers with the datagram itself.
    void SetResponder(ResponderIfc* responder);

    int RxThread() override;

private:
    std::mutex m_echoLock;                  // guards m_responder and its calls
    ResponderIfc* m_responder = nullptr;    // guarded by m_echoLock
};
