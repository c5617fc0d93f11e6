#include "receiver/RcvDecoderFactory.h"

#include "receiver/RcvDecoder.h"
#include "receiver/RcvOpen.h"
#include "receiver/RcvPasswordStore.h"
#include "receiver/RcvResult.h"

#include <optional>

RcvDecoderFactory RcvDefaultDecoderFactory()
{
    return [](CRcvReceiver& receiver, const std::string& name, int64_t begin, int64_t end,
              std::unique_ptr<RcvDecoderIfc>* decoder) -> int32_t
    {
        // The password accepted for the recording, under its normalised name.
        CSecret password;
        receiver.Passwords().Find(RcvNormaliseName(name), &password);
        std::optional<int64_t> from;
        std::optional<int64_t> to;
        if (begin != 0)
            from = begin;
        if (end != 0)
            to = end;
        RcvOpenedReader opened;
        // The decoder runs on the display's thread, which may outlive the
        // receiver: its reader holds the registry.
        const int32_t result =
            RcvOpenReader(receiver.Recordings(), name, password.View(), &opened, from, to, receiver.SharedRecordings());
        if (result != RcvOk)
            return result;
        CRcvDecoder::Options options;
        options.m_displayName = name;
        options.m_begin = from;
        options.m_end = to;
        return CRcvDecoder::Open(std::move(opened), options, decoder);
    };
}
