// Named events reached from SQL (set_event, reset_event, pulse_event,
// get_event_state, sync_object). They are process-local: a part of the
// program creates an event by name and waits on it; statements of any
// link signal it. A name nobody created answers "-1" in SQL.
#pragma once

#include "platform/CEvent.h"

#include <memory>
#include <string>

// The event of that name, created (not set) when it does not exist yet.
std::shared_ptr<CEvent> CreateDBNamedEvent(const std::string& name);
// The event of that name, or null.
std::shared_ptr<CEvent> FindDBNamedEvent(const std::string& name);
// Forgets the name; holders keep their event.
void RemoveDBNamedEvent(const std::string& name);
