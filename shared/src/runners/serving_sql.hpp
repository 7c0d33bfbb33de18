#pragma once
// Conditions, written once, on which device serves which agent, which device is live and away,
// and how queued runs are ordered and kept off a busy folder. Queries that use them name their
// tables a (agent_profiles), w (world_runners), l (runner_leases), r (a leased or settled run),
// q (a queued run) and s (agent_sessions).
#include "core/db/alias.hpp"

#include <string>
#include <string_view>

namespace nubo::runners {

// The agent belongs to the device's owner.
std::string serves_sql(core::db::Alias agent, core::db::Alias runner);
// The agent's owner has a device, not revoked, that reports the agent's back-end as installed.
std::string own_device_sql(core::db::Alias agent);
// Online and seen within the last 75 seconds.
std::string live_runner_sql(core::db::Alias runner);
// The lease ran out, its device has not been seen since, and it ran out less than the device's
// grace ago: $1 seconds for Macs, $2 for other devices (both bound by the caller).
std::string runner_away();
// The text with every __SERVES__, __HOME__, __URGENT__, __QUEUE_PLACE__, __FOLDER_FREE_Q__ and
// __FOLDER_FREE_R__ replaced by its condition.
std::string serving(std::string_view sql);

}  // namespace nubo::runners
