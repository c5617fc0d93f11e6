// A main window stand-in that records the frame messages posted to it.
#pragma once

#include "playback/PlaybackEvents.h"

#include <QCoreApplication>
#include <QObject>

#include <tuple>
#include <vector>

// Messages are stored when they are delivered, not when they are posted, so tests read them
// through Take.
class EventRecorder : public QObject
{
public:
    struct SMessage
    {
        int message;
        intptr_t wParam;
        intptr_t lParam;
        // Lets whole vectors of messages be compared in one check.
        bool operator==(const SMessage&) const = default;
    };
    std::vector<SMessage> messages;

    bool event(QEvent* e) override
    {
        // 0 means the event is not a frame message and goes on to QObject.
        int message = FrameMessageOf(e);
        if (message == 0)
            return QObject::event(e);
        // A frame message of another event class carries no parameters here and is stored with
        // zeros.
        if (auto* m = dynamic_cast<CFrameMessageEvent*>(e))
            messages.push_back({message, m->WParam(), m->LParam()});
        else
            messages.push_back({message, 0, 0});
        return true;
    }
    // Delivers what was posted, then hands the messages over.
    std::vector<SMessage> Take()
    {
        QCoreApplication::sendPostedEvents();
        return std::exchange(messages, {});
    }
    // This empties the whole record: messages with other numbers are dropped, not kept for a later
    // Take.
    std::vector<SMessage> Take(int message)
    {
        std::vector<SMessage> out;
        for (const auto& m : Take())
            if (m.message == message)
                out.push_back(m);
        return out;
    }
};
