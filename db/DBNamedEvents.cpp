// The process-local table of named events.
#include "db/DBNamedEvents.h"

#include <map>
#include <mutex>

namespace
{
struct EventTable
{
    std::mutex lock;
    std::map<std::string, std::shared_ptr<CEvent>> events; // guarded by lock
};

EventTable& TheTable()
{
    // Built on first call, so callers running during static initialization still get a constructed
    // table.
    static EventTable table;
    return table;
}
} // namespace

std::shared_ptr<CEvent> CreateDBNamedEvent(const std::string& name)
{
    EventTable& t = TheTable();
    std::scoped_lock lock(t.lock);
    // A new name gets a null slot here, filled below; a repeated name yields the existing event.
    auto& slot = t.events[name];
    if (!slot)
        slot = std::make_shared<CEvent>(false);
    return slot;
}

std::shared_ptr<CEvent> FindDBNamedEvent(const std::string& name)
{
    EventTable& t = TheTable();
    std::scoped_lock lock(t.lock);
    auto it = t.events.find(name);
    // The pointer is copied before the lock is released, so a concurrent removal cannot destroy
    // the caller's event.
    return it == t.events.end() ? nullptr : it->second;
}

void RemoveDBNamedEvent(const std::string& name)
{
    EventTable& t = TheTable();
    std::scoped_lock lock(t.lock);
    // Creating the name again later makes a separate event that earlier holders do not see.
    t.events.erase(name);
}
