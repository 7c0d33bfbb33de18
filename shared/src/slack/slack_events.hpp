#pragma once
// Events about one person's outside accounts (chat workspace, to-dos, code host, timers) are theirs
// alone, whoever else is in the organisation.
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"

namespace nubo::slack {

// Hidden from `viewer`: "slack.", "todo." and "github." events of an owner other than the viewer
// or of none; "timer." events only when another person owns them.
bool hidden_from(const events::WorldEvent& event, const Uuid& viewer);

}  // namespace nubo::slack
