// The person's devices as the control tools change them.
#include "agent/src/world/mcp_control/control.hpp"

#include "agent/src/world/mcp/calls.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/runners/registry.hpp"

#include <fmt/format.h>

namespace nubo::mcp {

Reply rename_device_in(core::db::Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("manage_agents"));
    NUBO_TRY(self->require_owner_asked_in(s));
    auto owner = NUBO_TRY(self->owner());
    auto device = NUBO_TRY(runner_by_name_in(s, owner, NUBO_TRY(required_text(arguments, "device"))));
    auto name = NUBO_TRY(required_text(arguments, "name"));
    if (core::text::count_code_points(name) > runners::kMaxRunnerName)
        return fail(fmt::format("device names are at most {} characters", runners::kMaxRunnerName));
    auto changed = NUBO_TRY(runners::update_runner_in(s, owner, device.id, {.name = name}));
    if (!changed.runner) return fail("that device is gone");
    return fmt::format("Renamed {} to {}.", device.name, changed.runner->name);
}

}  // namespace nubo::mcp
