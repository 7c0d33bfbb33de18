#include "shared/src/runners/handoff.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/runners/placement.hpp"

#include <nlohmann/json.hpp>

namespace nubo::runners {

namespace {

using core::db::Session;
using Json = nlohmann::json;
using Moved = std::expected<void, HandoffRunnerError>;

constexpr std::size_t kMostModelChars = 200;
constexpr std::size_t kMostSummaryChars = 50'000;

constexpr std::string_view kBadCli = "CLI must be claude, codex, cursor, opencode or omp";
constexpr std::string_view kBadModel = "Model must be between 1 and 200 characters";
constexpr std::string_view kBadSummary = "Carry-over memory must be between 1 and 50000 characters";
constexpr std::string_view kNoCloud =
    "No world server is running, so the cloud cannot run agents right now. Pick one of the devices instead.";
constexpr std::string_view kCliMissing = "That device does not have this CLI installed";
constexpr std::string_view kAlreadyThere = "This agent already runs there with that CLI and model";

constexpr std::string_view kRequiresHandoff = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_profiles a JOIN agent_sessions s ON s.agent_id = a.id
                    WHERE a.id = $1 AND a.runner_id IS NOT NULL AND s.role = 'main' AND s.status = 'active'
                      AND s.backend <> $2))sql";

// pending_move is written only by queue_move_in; world_uuid still reads a stray text as none.
constexpr std::string_view kInPlaceSwitches = R"sql(
    SELECT id, pending_move->>'cli' AS cli, pending_move->>'model' AS model
      FROM agent_profiles
     WHERE id = ANY($1) AND pending_move IS NOT NULL
       AND world_uuid(pending_move->>'runner_id') IS NOT DISTINCT FROM runner_id)sql";

constexpr std::string_view kMoveElsewhere = R"sql(
    SELECT COALESCE(r.name, 'the cloud') AS place
      FROM agent_profiles a LEFT JOIN world_runners r ON r.id = world_uuid(a.pending_move->>'runner_id')
     WHERE a.id = $1 AND a.pending_move IS NOT NULL
       AND world_uuid(a.pending_move->>'runner_id') IS DISTINCT FROM a.runner_id)sql";

constexpr std::string_view kCancelInPlace = R"sql(
    UPDATE agent_profiles SET pending_move = NULL
     WHERE id = $1 AND pending_move IS NOT NULL
       AND world_uuid(pending_move->>'runner_id') IS NOT DISTINCT FROM runner_id)sql";

constexpr std::string_view kQueueMove = "UPDATE agent_profiles SET pending_move = $2 WHERE id = $1";

constexpr std::string_view kDevice = R"sql(
    SELECT w.capabilities FROM world_runners w
     WHERE w.id = $1 AND w.status <> 'revoked' AND w.owner_user_id = $2 FOR SHARE)sql";

constexpr std::string_view kAgent = R"sql(
    SELECT runner_id, cli, model, inbox_claimed_by, pending_move FROM agent_profiles
     WHERE id = $1 AND owner_user_id = $2 FOR UPDATE)sql";

constexpr std::string_view kLockSessions = "SELECT id FROM agent_sessions WHERE agent_id = $1 ORDER BY id FOR UPDATE";

// Work in flight: a claimed inbox, an item being handled, or a run (not a direct one) queued or
// running or holding a live lease.
constexpr std::string_view kBusy = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_inbox WHERE agent_id = $1 AND status = 'processing')
        OR EXISTS (SELECT 1 FROM session_runs r WHERE r.agent_id = $1 AND r.kind <> 'direct'
                      AND (r.status IN ('queued', 'running')
                           OR EXISTS (SELECT 1 FROM runner_leases l
                                       WHERE l.run_id = r.id AND l.status IN ('active', 'finishing')))))sql";

constexpr std::string_view kArchiveSessions = R"sql(
    UPDATE agent_sessions SET status = 'archived', updated_at = NOW()
     WHERE agent_id = $1 AND status <> 'archived' AND role <> 'direct')sql";

constexpr std::string_view kPlace = R"sql(
    UPDATE agent_profiles
       SET runner_id = $2, cli = $3, model = $4, pending_move = NULL, status = 'idle', status_detail = NULL,
           updated_at = NOW()
     WHERE id = $1)sql";

constexpr std::string_view kNewMain = R"sql(
    INSERT INTO agent_sessions (agent_id, role, backend, model, working_dir, usage_baseline, summary)
    VALUES ($1, 'main', $2, $3, $4, '{}'::jsonb, $5) RETURNING id)sql";

constexpr std::string_view kOffersOpenCode = R"sql(
    SELECT EXISTS (SELECT 1 FROM world_runners WHERE owner_user_id = $1 AND status <> 'revoked'
                      AND capabilities->'backends'->'opencode' = 'true'::jsonb))sql";

constexpr std::string_view kAgentDevice = R"sql(
    SELECT w.id, w.name, w.capabilities FROM agent_profiles a JOIN world_runners w ON w.id = a.runner_id
     WHERE a.id = $1)sql";

Moved refused(std::string_view sentence) {
    return Moved(std::unexpect, HandoffRunnerError::Invalid{std::string(sentence)});
}

// The switch as asked, trimmed, or why it cannot be made anywhere.
std::expected<AgentMove, std::string_view> checked(const AgentMove& asked) {
    AgentMove move = asked;
    move.cli = std::string(core::text::trim(asked.cli));
    move.model = std::string(core::text::trim(asked.model));
    move.summary = std::string(core::text::trim(asked.summary));
    if (!backends::is_agent_cli(move.cli)) return std::unexpected(kBadCli);
    auto model_chars = core::text::count_code_points(move.model);
    if (model_chars == 0 || model_chars > kMostModelChars) return std::unexpected(kBadModel);
    // The model becomes an option of the back-end's command line.
    if (!backends::model_name_allowed(move.model)) return std::unexpected(backends::kInvalidModelName);
    auto summary_chars = core::text::count_code_points(move.summary);
    if (summary_chars == 0 || summary_chars > kMostSummaryChars) return std::unexpected(kBadSummary);
    return move;
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json uuid_or_null(const std::optional<Uuid>& id) { return id ? Json(core::to_string(*id)) : Json(nullptr); }

}  // namespace

Json AgentMove::to_value() const {
    return Json{{"runner_id", uuid_or_null(runner_id)},
                {"cli", cli},
                {"model", model},
                {"summary", summary},
                {"by", text_or_null(by)}};
}

Result<bool> backend_change_requires_handoff_in(Session& s, const Uuid& agent, std::string_view cli) {
    return s.query_scalar<bool>(kRequiresHandoff, agent, cli);
}

Result<std::optional<InPlaceSwitch>> in_place_switch_in(Session& s, const Uuid& agent) {
    auto all = NUBO_TRY(in_place_switches_in(s, {agent}));
    if (all.empty()) return std::optional<InPlaceSwitch>{};
    return std::optional(std::move(all.begin()->second));
}

Result<std::map<Uuid, InPlaceSwitch>> in_place_switches_in(Session& s, const std::vector<Uuid>& agents) {
    std::map<Uuid, InPlaceSwitch> out;
    if (agents.empty()) return out;
    for (auto row : NUBO_TRY(s.query(kInPlaceSwitches, agents))) {
        auto cli = row.get_opt<std::string>("cli"), model = row.get_opt<std::string>("model");
        if (cli && model) out.insert_or_assign(row.get<Uuid>("id"), InPlaceSwitch(std::move(*cli), std::move(*model)));
    }
    return out;
}

Result<std::optional<std::string>> queued_move_elsewhere_in(Session& s, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(kMoveElsewhere, agent));
    if (!row) return std::optional<std::string>{};
    return std::optional(row->get<std::string>("place"));
}

Result<void> cancel_in_place_switch_in(Session& s, const Uuid& agent) {
    NUBO_TRY(s.exec(kCancelInPlace, agent));
    return {};
}

Result<void> queue_move_in(Session& s, const Uuid& agent, const AgentMove& move) {
    NUBO_TRY(s.exec(kQueueMove, agent, move.to_value()));
    return {};
}

Result<bool> devices_offer_opencode_in(Session& s, const Uuid& person) {
    return s.query_scalar<bool>(kOffersOpenCode, person);
}

Result<std::optional<AgentDevice>> agent_device_in(Session& s, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(kAgentDevice, agent));
    if (!row) return std::optional<AgentDevice>{};
    return std::optional(AgentDevice{row->get<Uuid>("id"), row->get<std::string>("name"),
                                     row->get<Json>("capabilities")});
}

Result<Moved> move_agent_in(Session& s, const Uuid& agent, const Uuid& owner, const AgentMove& asked) {
    auto move = checked(asked);
    if (!move) return refused(move.error());

    if (!move->runner_id) {
        if (!NUBO_TRY(cloud_online_in(s))) return refused(kNoCloud);
        if (!backends::allowed_on(move->cli)) return refused(backends::kOpenCodeDisabled);
    } else {
        auto device = NUBO_TRY(s.query_opt(kDevice, *move->runner_id, owner));
        if (!device) return Moved(std::unexpect, HandoffRunnerError::RunnerNotFound{});
        auto capabilities = device->get<Json>("capabilities");
        if (backends::listed_missing(move->cli, capabilities)) return refused(kCliMissing);
        if (!backends::allowed_on(move->cli, &capabilities)) return refused(backends::kOpenCodeDisabled);
    }

    auto row = NUBO_TRY(s.query_opt(kAgent, agent, owner));
    if (!row) return Moved(std::unexpect, HandoffRunnerError::AgentNotFound{});
    auto was_runner = row->get_opt<Uuid>("runner_id");
    auto was_cli = row->get<std::string>("cli");
    auto was_model = row->get<std::string>("model");
    if (was_runner == move->runner_id && was_cli == move->cli && was_model == move->model) return refused(kAlreadyThere);

    NUBO_TRY(s.query(kLockSessions, agent));
    if (row->get_opt<std::string>("inbox_claimed_by") || NUBO_TRY(s.query_scalar<bool>(kBusy, agent)))
        return Moved(std::unexpect, HandoffRunnerError::Busy{});

    NUBO_TRY(s.exec(kArchiveSessions, agent));
    NUBO_TRY(s.exec(kPlace, agent, move->runner_id, move->cli, move->model));
    NUBO_TRY(s.query_one(kNewMain, agent, move->cli, move->model, "agents/" + core::to_string(agent), move->summary));

    auto event = events::NewEvent::make("agent.updated");
    event.agent_id = agent;
    event.payload = {{"cli", move->cli},
                     {"model", move->model},
                     {"runner_id", uuid_or_null(move->runner_id)},
                     {"handoff", true},
                     {"by", text_or_null(move->by)},
                     {"previous", {{"cli", was_cli}, {"model", was_model}, {"runner_id", uuid_or_null(was_runner)}}}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return Moved();
}

}  // namespace nubo::runners
