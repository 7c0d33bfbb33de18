// Every route of nubo-api, as the list of its areas' registrations, group by group in the order
// they are served. Registering only binds the state: nothing here reads it.
#include "api/src/routes/table.hpp"

#include "api/src/routes/activity.hpp"
#include "api/src/routes/agent_schedules.hpp"
#include "api/src/routes/agents.hpp"
#include "api/src/routes/app_session.hpp"
#include "api/src/routes/avatars.hpp"
#include "api/src/routes/channels.hpp"
#include "api/src/routes/conversation.hpp"
#include "api/src/routes/devices.hpp"
#include "api/src/routes/leases.hpp"
#include "api/src/routes/mcp.hpp"
#include "api/src/routes/pages.hpp"
#include "api/src/routes/practice.hpp"
#include "api/src/routes/rooms.hpp"
#include "api/src/routes/quick.hpp"
#include "api/src/routes/readiness.hpp"
#include "api/src/routes/reports.hpp"
#include "api/src/routes/runner.hpp"
#include "api/src/routes/schedules.hpp"
#include "api/src/routes/settings.hpp"
#include "api/src/routes/sharing.hpp"
#include "api/src/routes/shell.hpp"
#include "api/src/routes/tasks.hpp"
#include "api/src/routes/teams.hpp"
#include "api/src/routes/terminal_socket.hpp"
#include "api/src/routes/todos.hpp"
#include "api/src/routes/tokens.hpp"
#include "api/src/routes/users.hpp"
#include "api/src/routes/voice.hpp"
#include "api/src/routes/watches.hpp"
#include "api/src/routes/webhooks.hpp"
#include "api/src/routes/world_items.hpp"
#include "api/src/routes/world_rules.hpp"

namespace nubo::routes {

void register_person_routes(core::http::Router& r, const api::StatePtr& state) {
    agents::register_routes(r, state);
    avatars::register_routes(r, state);
    conversation::register_routes(r, state);
    activity::register_routes(r, state);
    channels::register_routes(r, state);
    schedules::register_routes(r, state);
    agent_schedules::register_routes(r, state);
    world_items::register_routes(r, state);
    world_rules::register_routes(r, state);
    settings::register_routes(r, state);
    readiness::register_routes(r, state);
    tokens::register_routes(r, state);
    users::register_routes(r, state);
    devices::register_routes(r, state);
    watches::register_routes(r, state);
    quick::register_routes(r, state);
    voice::register_routes(r, state);
    shell::register_routes(r, state);
    rooms::register_routes(r, state);
    teams::register_routes(r, state);
    tasks::register_routes(r, state);
    todos::register_routes(r, state);
    reports::register_routes(r, state);
    sharing::register_routes(r, state);
    practice::register_routes(r, state);
}

void register_runner_routes(core::http::Router& r, const api::StatePtr& state) {
    runner::register_routes(r, state);
    leases::register_routes(r, state);
}

void register_tool_routes(core::http::Router& r, const api::StatePtr& state) { mcp::register_routes(r, state); }

void register_public_routes(core::http::Router& r, const api::StatePtr& state) {
    webhooks::register_routes(r, state);
    pages::register_routes(r, state);
    terminal_socket::register_routes(r, state);
    app_session::register_routes(r, state);
}

}  // namespace nubo::routes
