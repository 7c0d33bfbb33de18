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
// What work a device may be handed, written once for the claim statements and for the wake
// stream's look for waiting work, so the two never disagree.
//
// The device w takes work: online or offline (neither paused nor revoked), its owner (users,
// alias `owner`, joined by the caller) a writer or an administrator.
std::string takes_work_sql(core::db::Alias owner);
// A queued run q of session s and agent a, whose owner is the users row u, may start on device w
// now; the device's own state and the kinds asked for are the caller's. Holds serving's
// placeholders: pass the statement through serving().
std::string claimable_run_sql();
// Agent a on device w has ready inbox work and no reservation younger than two minutes, and no
// queued or running run in its main session keeps it busy. Holds serving's placeholders.
std::string claimable_inbox_sql();
// A queued shell run sh of device w, asked for by the device's owner for their own agent.
std::string claimable_shell_sql();
// A pending terminal session t of device w, opened by the device's owner (and, for a browser
// view, over the owner's own agent); `browser` (SQL) says whether browser views are taken, `other`
// whether any other kind is. A browser view needs a device that offers one.
std::string claimable_terminal_sql(std::string_view browser, std::string_view other);

// The text with every __SERVES__, __HOME__, __URGENT__, __QUEUE_PLACE__, __FOLDER_FREE_Q__ and
// __FOLDER_FREE_R__ replaced by its condition.
std::string serving(std::string_view sql);

}  // namespace nubo::runners
