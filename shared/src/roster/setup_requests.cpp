#include "shared/src/roster/setup_requests.hpp"

#include "core/db/session.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/roster/spend.hpp"
#include "shared/src/runners/registry.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/setup_scan/scan_prompt.hpp"
#include "shared/src/starter_team/available_clis.hpp"

#include <algorithm>
#include <vector>

namespace nubo::roster {

namespace {

constexpr std::string_view kOnlyOwner = "only the owner of this agent can ask it to read their setup";
constexpr std::string_view kNothingInstalled = "None of the CLIs you picked is installed on your Mac.";
constexpr std::string_view kUnderWay = "I am already looking at your setup; my suggestions will show up here soon.";

constexpr std::string_view kScanUnderWay = R"sql(
SELECT EXISTS (SELECT 1 FROM agent_sessions s JOIN session_runs r ON r.session_id = s.id
                WHERE s.agent_id = $1 AND s.role = 'aside' AND s.asked_by->>'kind' = 'setup_scan'
                  AND r.status IN ('queued', 'running'))
)sql";

std::string cannot_look(std::string_view why) { return "I cannot look right now: " + std::string(why) + "."; }

// The programs and models new agents of the person may use: those of their devices, seen from
// their main agent (claude with sonnet when they have none).
Result<std::vector<starter_team::CliModels>> new_agent_clis_in(core::db::Session& s, const Uuid& person) {
    auto main = NUBO_TRY(agents::main_agent_for_in(s, person));
    auto devices = NUBO_TRY(runners::list_runners_in(s, person));
    bool opencode = backends::opencode_enabled() || std::ranges::any_of(devices, [](const auto& r) {
                        return backends::runner_offers_opencode(r.capabilities);
                    });
    return starter_team::available_clis(devices, opencode, main ? main->cli : "claude", main ? main->model : "sonnet");
}

}  // namespace

Result<std::expected<setup_scan::Device, std::string>> setup_scan_device_in(core::db::Session& s,
                                                                            const agents::WorldAgent& agent,
                                                                            const Uuid& person) {
    auto runner = NUBO_TRY(runners::agent_runner_in(s, agent.id, person));
    return setup_scan::device_from(runner, person, agent.cli, agent.model);
}

Result<std::expected<runs::SessionRun, std::string>> start_setup_scan_in(core::db::Session& s,
                                                                         const agents::WorldAgent& agent,
                                                                         const Uuid& person,
                                                                         const setup_scan::ScanRequest& request) {
    using Started = std::expected<runs::SessionRun, std::string>;
    auto refused = [](std::string sentence) -> Result<Started> { return Started(std::unexpect, std::move(sentence)); };
    if (agent.owner_user_id != person) return std::unexpected(Error(std::string(kOnlyOwner)));
    auto device = NUBO_TRY(setup_scan_device_in(s, agent, person));
    if (!device) return refused(std::move(device.error()));
    if (auto blocked = NUBO_TRY(spend_blocker_in(s, agent.id))) return refused(cannot_look(*blocked));

    std::vector<std::string> installed;
    for (const auto& source : request.sources)
        if (std::ranges::find(device->sources, source) != device->sources.end()) installed.push_back(source);
    auto order = setup_scan::ScanRequest::create(installed, request.days);
    if (!order) return refused(std::string(kNothingInstalled));
    if (NUBO_TRY(s.query_scalar<bool>(kScanUnderWay, agent.id))) return refused(std::string(kUnderWay));

    auto prompt = setup_scan::render_prompt(*order, NUBO_TRY(new_agent_clis_in(s, person)));
    auto main = NUBO_TRY(runs::main_session_in(s, agent.id));
    nlohmann::json asked_by = {{"kind", "setup_scan"},
                               {"lean", true},
                               {"user_id", core::to_string(person)},
                               {"sources", order->sources},
                               {"days", order->days}};
    auto session = NUBO_TRY(runs::create_session_in(
        s, runs::NewSession{.agent_id = agent.id,
                            .role = "aside",
                            .backend = device->cli,
                            .model = device->model,
                            .parent_session_id = main ? std::optional<Uuid>(main->id) : std::nullopt,
                            .working_dir = "agents/" + core::to_string(agent.id) + "/setup-scan",
                            .asked_by = std::move(asked_by)}));
    return NUBO_TRY(runs::create_run_in(s, runs::NewRun{.session_id = session.id,
                                                         .agent_id = agent.id,
                                                         .kind = "aside",
                                                         .prompt = std::move(prompt),
                                                         .timeout_secs = kSetupScanTimeoutSecs}));
}

Result<Uuid> say_setup_in(core::db::Session& s, const agents::WorldAgent& agent, std::string_view body,
                          const nlohmann::json& meta, const std::optional<Uuid>& session) {
    messages::NewMessage row{.agent_id = agent.id,
                             .author_kind = "agent",
                             .author_agent_id = agent.id,
                             .body = std::string(body),
                             .session_id = session,
                             .meta = meta};
    auto message = NUBO_TRY(messages::insert_reply_in(s, row, std::nullopt));
    events::NewEvent event("message.created");
    event.agent_id = agent.id;
    event.session_id = session;
    event.payload = {{"message_id", core::to_string(message.id)},
                     {"author", agent.name},
                     {"author_kind", "agent"},
                     {"body", body}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return message.id;
}

Result<Uuid> post_setup_note_in(core::db::Session& s, const agents::WorldAgent& agent, std::string_view body) {
    return say_setup_in(s, agent, body, nlohmann::json::object(), std::nullopt);
}

}  // namespace nubo::roster
