// The responder of the UDP echo device: called on the echo thread with a
// datagram's text; returns true when the (changed) text is to be sent back
// in place of the datagram.
#pragma once

#include <string>

class CLCEchoResponderIfc
{
public:
    virtual ~CLCEchoResponderIfc() = default;
    virtual bool Respond(std::string& text) = 0;
};
