#include "shared/src/shell/start.hpp"

#include "core/db/session.hpp"
#include "shared/src/events/emit.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string_view>

namespace nubo::shell {

namespace {

using nlohmann::json;

constexpr std::string_view kInsertRun = R"sql(
    INSERT INTO shell_runs (id, agent_id, owner_user_id, runner_id, message_id, command)
    VALUES ($1, $2, $3, $4, $5, $6))sql";

}  // namespace

Result<messages::AgentMessage> start_shell_in(core::db::Session& s, const ShellStart& start) {
    json said = {{"shell_command", true}};
    if (start.share_output) said["hidden"] = true;
    messages::NewMessage typed{.agent_id = start.agent_id,
                               .author_kind = "user",
                               .author_user_id = start.user_id,
                               .body = "!" + start.command,
                               .meta = std::move(said)};
    auto message = NUBO_TRY(messages::insert_message_in(s, typed));

    // The run's id is chosen here so that the card names it and the run names the card, each
    // written once.
    auto run = core::new_uuid();
    messages::NewMessage card{.agent_id = start.agent_id,
                              .author_kind = "system",
                              .author_agent_id = start.agent_id,
                              .body = fmt::format("$ {}\n\nRunning on {}...", start.command, start.device),
                              .meta = {{"kind", "shell"},
                                       {"shell_run_id", core::to_string(run)},
                                       {"status", "queued"},
                                       {"command", start.command},
                                       {"device", start.device},
                                       {"auto_share", start.share_output}}};
    auto shown = NUBO_TRY(messages::insert_message_in(s, card));
    NUBO_TRY(s.exec(kInsertRun, run, start.agent_id, start.user_id, start.runner_id, shown.id, start.command));

    events::NewEvent event("shell.started");
    event.agent_id = start.agent_id;
    event.actor_user_id = start.user_id;
    event.payload = {{"run_id", core::to_string(run)},
                     {"message_id", core::to_string(shown.id)},
                     {"user_message_id", core::to_string(message.id)},
                     {"command", start.command},
                     {"device", start.device},
                     {"quiet", true}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return message;
}

}  // namespace nubo::shell
