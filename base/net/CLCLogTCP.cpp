// Text log console connection.
#include "base/net/CLCLogTCP.h"

#include "base/CLCLogApp.h"

#include <strings.h>

#include <cstring>

// Runs one text console over an accepted connection. The receive thread feeds bytes to the line
// reader and passes each finished line to ExecuteCommand, which answers built-in commands itself
// and offers other lines to the hub as a CLogMessage. Lines from the hub enter through Write and
// share Output, and its lock, with other output. Every way of ending sets m_closed, after which
// Output sends nothing.
CLogMessage::CLogMessage(const char* text, SPtr<CLCLogTCP> source) : m_source(source)
{
    std::memset(m_text, 0, sizeof m_text);
    if (text)
        std::strncpy(m_text, text, sizeof m_text - 1);
}

// For "ab" followed by CR LF, the CR returns true with "ab" in the line; the LF then clears it,
// finds an empty line and returns false, so the pair gives one command.
bool CLCConsoleLineReader::Feed(uint8_t byte)
{
    // The finished line is cleared on the next call, not on return, so that the caller can read it
    // through Line() in between.
    if (m_ended)
    {
        m_line.clear();
        m_ended = false;
    }
    if (byte == '\r' || byte == '\n')
    {
        const bool dropped = m_overlong;
        m_overlong = false;
        if (dropped || m_line.empty())
        {
            m_line.clear();
            return false;
        }
        m_ended = true;
        return true;
    }
    if (m_overlong)
        return false;
    // A line of exactly 254 characters is accepted; the 255th discards what was collected, and the
    // rest is ignored up to the line's end.
    if (m_line.size() == kMaxLine)
    {
        m_overlong = true;
        m_line.clear();
        return false;
    }
    m_line.push_back(static_cast<char>(byte));
    return false;
}

// The hub is kept as a plain pointer and not owned, so it must outlive this console's use of it.
CLCLogTCP::CLCLogTCP(SPtr<CLCDevNull> connection, CLCLogApp* hub) : m_connection(connection), m_hub(hub)
{
    CLCLogger::SetLevel(0);
    m_rxThread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::RxThread,
                         "CLCLogTCP::RxThread");
}

CLCLogTCP::~CLCLogTCP()
{
    // The flag silences Output first, then the thread is stopped, and the connection is closed
    // last because the thread reads from it.
    m_closed = true;
    m_rxThread.Stop("CLCLogTCP::~CLCLogTCP()", 3000);
    CloseConnection();
}

void CLCLogTCP::Write(int kind, const std::string& line)
{
    if (m_trace)
        Output(kind, line);
}

void CLCLogTCP::Output(int, const std::string& line)
{
    // The hub's lines and the receive thread's replies can come from different threads; the lock
    // keeps each line whole and the connection open during the write.
    std::scoped_lock lock(m_outputLock);
    if (m_closed || !m_connection)
        return;
    std::string text = line + "\r\n";
    try
    {
        // A failed write is dropped, so a lost console does not throw into whoever is logging.
        m_connection->Write(text.data(), static_cast<int>(text.size()));
    }
    catch (SPtr<CLCException>&)
    {
    }
}

void CLCLogTCP::CloseConnection()
{
    std::scoped_lock lock(m_outputLock);
    m_closed = true;
    if (m_connection)
        m_connection->Close();
}

void CLCLogTCP::Close()
{
    m_closed = true;
    m_rxThread.Stop("CLCLogTCP::~CLCLogTCP()", 3000);
    CloseConnection();
}

void CLCLogTCP::ExecuteCommand(const char* text)
{
    if (strcasecmp(text, "start trace") == 0)
    {
        m_trace = true;
        LogReturn("OK");
    }
    else if (strcasecmp(text, "stop trace") == 0)
    {
        m_trace = false;
        LogReturn("OK");
    }
    else if (strcasecmp(text, "quit") == 0 || strcasecmp(text, "exit") == 0 || strcasecmp(text, "bye") == 0)
    {
        if (m_closed)
            return;
        // Sent before closing, as Output discards everything once m_closed is set.
        LogReturn("OK");
        // Only a request, unlike the Stop in Close: this command runs on the receive thread, which
        // cannot wait for its own end.
        m_rxThread.RequestStop("CLCLogTCP::ExecuteCommand");
        CloseConnection();
    }
    else if (strcasecmp(text, "errors") == 0)
    {
        if (!m_hub)
        {
            LogReturn("No error list.");
            return;
        }
        std::vector<std::string> errors = m_hub->GetErrorList();
        if (errors.empty())
        {
            LogReturn("No error to list.");
            return;
        }
        static const char kDashes[] = "--------------------------------------------";
        LogReturn(kDashes);
        for (const auto& e : errors)
            LogReturn(e.c_str());
        LogReturn(kDashes);
    }
    else if (m_hub && !m_closed)
    {
        // The message holds this console; one whose last reference is gone
        // (being destroyed, or not yet handed to its owner) offers nothing,
        // since a reference taken now would delete it a second time.
        if (!CLCReferenceCounter::AddRefIfAlive(this))
            return;
        // The smart pointer takes its own reference before the one from AddRefIfAlive is given
        // back; the other order could drop the last reference in between.
        SPtr<CLCLogTCP> self(this);
        CLCReferenceCounter::Release(this);
        // Declared after self, so it is unlocked before self lets go. If that were the last
        // reference, the mutex would otherwise be destroyed while locked.
        std::scoped_lock lock(m_commandLock);
        m_hub->OfferCommand(SPtr<CLogMessage>(new CLogMessage(text, self)));
    }
}

int CLCLogTCP::RxThread()
{
    LogReturn("READY");
    CLCConsoleLineReader reader;
    const CEvent* rx = m_connection->GetRxEvent();
    const CEvent* terminate = m_connection->GetTerminateEvent();
    for (;;)
    {
        // A console that goes away ends the connection's receive thread
        // and sets its link event; that closes this side as a terminate
        // does, so a departed console does not hold one of the five places.
        const CEvent* events[4] = {rx, terminate, &m_rxThread.StopEvent(), &m_connection->GetLinkEvent()};
        // The result is the index into events: 0 data, 1 terminate, 2 stop, 3 link. Without a
        // receive event there is nothing to wait for, and the console closes as on a stop.
        int r = rx ? CEvent::WaitAny(events, 4, -1) : 2;
        try
        {
            if (r == 0)
            {
                uint8_t byte = 0;
                if (m_connection->Read(&byte, 1, 1) != 1)
                    continue;
                if (reader.Feed(byte))
                    ExecuteCommand(reader.Line().c_str());
                continue;
            }
        }
        catch (SPtr<CLCException>&)
        {
            // Reached for a failed read and also for a device exception thrown by a command; both
            // end the console.
            ExecuteCommand("quit");
            return -1;
        }
        if (r == 1 || r == 3)
        {
            ExecuteCommand("quit");
            return 2;
        }
        // After a typed "quit" the loop comes round once more and ends through the stop or another
        // end event; this second "quit" finds m_closed set and returns without a reply.
        ExecuteCommand("quit");
        return 1;
    }
}
