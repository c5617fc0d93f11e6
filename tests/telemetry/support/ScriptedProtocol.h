// A protocol telemetry over a scripted link, opened on COM 1 at 9600 baud,
// whose clock is the link's virtual clock.
#pragma once

#include "tests/telemetry/support/CScriptedLink.h"

#include <memory>
#include <utility>

template <class Protocol> class ScriptedProtocol : public Protocol
{
public:
    template <class... Args> explicit ScriptedProtocol(Args&&... args) : Protocol(std::forward<Args>(args)...)
    {
        auto link = std::make_unique<CScriptedLink>();
        m_script = link.get();
        this->SetLink(std::move(link));
        this->SetClock(m_script);
        this->OpenSerialLink(1, 9600, 'N', 0, 8);
    }
    CScriptedLink& Script() { return *m_script; }

private:
    CScriptedLink* m_script;
};
