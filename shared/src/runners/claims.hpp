#pragma once
// How a device takes work: an agent's inbox reserved for a moment while its items become a turn,
// the best queued run leased to the device, a claim undone when its job cannot be built, a shell
// command or a terminal session taken, and the one look the wake stream makes for any of these.
// Every statement locks what it takes with SKIP LOCKED, so no item is handed out twice.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/runners/leases.hpp"
#include "shared/src/shell/shell.hpp"
#include "shared/src/terminal/terminal.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::runners {

// "runner:<id>": marks a device's inbox reservations and the runs it claimed.
std::string claimer(const Uuid& runner_id);

// Reserves one agent of the device whose inbox is ready (agents with urgent items first, then the
// oldest pending item), passing over agents whose rows another transaction holds.
Result<std::optional<Uuid>> claim_inbox_agent_in(core::db::Session& s, const Uuid& runner_id);
// Lets the reservation go, unless another device has taken it over meanwhile.
Result<void> release_inbox_agent_in(core::db::Session& s, const Uuid& agent_id, const Uuid& runner_id);

// Leases the best claimable run of the device (of `kinds`; none: any kind) under the job token:
// urgent quests first, then by queue place. Nothing when the device takes no work or no run waits.
Result<std::optional<ClaimedRun>> claim_kinds_in(core::db::Session& s, const Uuid& runner_id,
                                                 const std::vector<std::string>& kinds, std::string_view token);

// Undoes a claim whose job could not be built: the lease failed, its run failed with `error` and
// the run's inbox items pending again (failed after three attempts). The run, when one was failed.
Result<std::optional<Uuid>> fail_claim_in(core::db::Session& s, const Uuid& lease_id, const Uuid& runner_id,
                                          const std::string& error);

// Starts the device's oldest claimable shell command.
Result<std::optional<shell::ShellJob>> claim_shell_in(core::db::Session& s, const Uuid& runner_id);

// Opens the device's oldest claimable terminal session: browser views when `views`, any other kind
// when `terminal`.
Result<std::optional<terminal::TerminalJob>> claim_terminal_in(core::db::Session& s, const Uuid& runner_id,
                                                               bool terminal, bool views);

// Whether anything waits that a claim would take or prepare: a queued run, an agent with a ready
// inbox, a shell command or a terminal session.
Result<bool> has_work_in(core::db::Session& s, const Uuid& runner_id);

}  // namespace nubo::runners
