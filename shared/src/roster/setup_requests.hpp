#pragma once
// A person's agent reading how they already work on their Mac: which Mac and program can do it,
// the scan queued as an aside run there, and the agent's own messages of that exchange.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/setup_scan/device.hpp"
#include "shared/src/setup_scan/scan_request.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}
namespace nubo::agents {
struct WorldAgent;
}

namespace nubo::roster {

// Every scan run has this time limit.
inline constexpr std::int32_t kSetupScanTimeoutSecs = 900;

// The Mac the agent lives on, when it can be scanned for `person`; else the refusal to say.
Result<std::expected<setup_scan::Device, std::string>> setup_scan_device_in(core::db::Session& s,
                                                                            const agents::WorldAgent& agent,
                                                                            const Uuid& person);

// Queues the scan as an aside run on that Mac, its order kept in the session's asked_by. Refused
// (a sentence to say) when the Mac cannot be scanned, the agent may not spend, nothing picked is
// installed there, or a scan is already under way; an error when `person` is not the owner.
Result<std::expected<runs::SessionRun, std::string>> start_setup_scan_in(core::db::Session& s,
                                                                         const agents::WorldAgent& agent,
                                                                         const Uuid& person,
                                                                         const setup_scan::ScanRequest& request);

// The agent says `body` in its main chat, announced with "message.created" in the same
// transaction. The new message's id.
Result<Uuid> say_setup_in(core::db::Session& s, const agents::WorldAgent& agent, std::string_view body,
                          const nlohmann::json& meta, const std::optional<Uuid>& session);
// say_setup_in with no meta and no session.
Result<Uuid> post_setup_note_in(core::db::Session& s, const agents::WorldAgent& agent, std::string_view body);

}  // namespace nubo::roster
