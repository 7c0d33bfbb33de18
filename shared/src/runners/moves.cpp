#include "shared/src/runners/moves.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/runners/placement.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/world/store.hpp"

#include <nlohmann/json.hpp>

#include <variant>

namespace nubo::runners {

namespace {

using core::db::Session;
using nlohmann::json;

constexpr std::size_t kMaxModel = 200;
constexpr std::size_t kMaxSummary = 50'000;

constexpr std::string_view kBadCli = "CLI must be claude, codex, cursor, opencode or omp";
constexpr std::string_view kBadModel = "Model must be between 1 and 200 characters";
constexpr std::string_view kBadSummary = "Carry-over memory must be between 1 and 50000 characters";
constexpr std::string_view kNotInstalled = "That device does not have this CLI installed";
constexpr std::string_view kNothingChanges = "This agent already runs there with that CLI and model";

constexpr std::string_view kAgentGone = "the agent is gone";
constexpr std::string_view kDeviceGone = "that device is gone";

constexpr std::string_view kDeviceCapabilities = R"sql(
    SELECT capabilities FROM world_runners
     WHERE id = $1 AND status <> 'revoked' AND owner_user_id = $2
       FOR SHARE)sql";

constexpr std::string_view kLockAgent = R"sql(
    SELECT runner_id, cli, model, inbox_claimed_by, pending_move FROM agent_profiles
     WHERE id = $1 AND owner_user_id = $2
       FOR UPDATE)sql";

// In id order, so that two hand-offs lock the sessions in the same order.
constexpr std::string_view kLockSessions = "SELECT id FROM agent_sessions WHERE agent_id = $1 ORDER BY id FOR UPDATE";

// Work in flight; direct conversations never hold a move back.
constexpr std::string_view kBusy = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_inbox WHERE agent_id = $1 AND status = 'processing')
        OR EXISTS (SELECT 1 FROM session_runs
                    WHERE agent_id = $1 AND status IN ('queued', 'running') AND kind <> 'direct')
        OR EXISTS (SELECT 1 FROM runner_leases l JOIN session_runs r ON r.id = l.run_id
                    WHERE r.agent_id = $1 AND l.status IN ('active', 'finishing') AND r.kind <> 'direct'))sql";

constexpr std::string_view kArchiveSessions = R"sql(
    UPDATE agent_sessions SET status = 'archived', updated_at = NOW()
     WHERE agent_id = $1 AND status <> 'archived' AND role <> 'direct')sql";

constexpr std::string_view kPlaceAgent = R"sql(
    UPDATE agent_profiles
       SET runner_id = $2, cli = $3, model = $4, pending_move = NULL, status = 'idle', status_detail = NULL,
           updated_at = NOW()
     WHERE id = $1)sql";

constexpr std::string_view kPendingMove = "SELECT owner_user_id, pending_move FROM agent_profiles WHERE id = $1";
constexpr std::string_view kQueueMove = "UPDATE agent_profiles SET pending_move = $2 WHERE id = $1";
constexpr std::string_view kHasPendingMove =
    "SELECT 1 FROM agent_profiles WHERE id = $1 AND pending_move IS NOT NULL";
constexpr std::string_view kClearMove = "UPDATE agent_profiles SET pending_move = NULL WHERE id = $1";

// A pending move is in place when it targets where the agent is now ("the cloud" counting as one
// place). A runner_id that does not read as a UUID is taken as the cloud.
constexpr std::string_view kMoveTarget = "world_uuid(pending_move->>'runner_id')";

const std::string& drop_in_place_sql() {
    static const std::string sql = "UPDATE agent_profiles SET pending_move = NULL WHERE id = $1"
                                   " AND pending_move IS NOT NULL AND " +
                                   std::string(kMoveTarget) + " IS NOT DISTINCT FROM runner_id";
    return sql;
}

const std::string& queued_elsewhere_sql() {
    static const std::string sql = "SELECT w.name FROM agent_profiles a LEFT JOIN world_runners w ON w.id = " +
                                   std::string(kMoveTarget) +
                                   " WHERE a.id = $1 AND a.pending_move IS NOT NULL AND " + std::string(kMoveTarget) +
                                   " IS DISTINCT FROM a.runner_id";
    return sql;
}

const std::string& in_place_sql() {
    static const std::string sql = "SELECT id AS agent_id, pending_move->>'cli' AS cli, pending_move->>'model' AS model"
                                   " FROM agent_profiles WHERE id = ANY($1) AND pending_move IS NOT NULL AND " +
                                   std::string(kMoveTarget) + " IS NOT DISTINCT FROM runner_id";
    return sql;
}

MoveOutcome refused(HandoffRunnerError why) { return std::unexpected(std::move(why)); }
MoveOutcome invalid(std::string_view sentence) { return refused(HandoffRunnerError::Invalid{std::string(sentence)}); }

// The device reports the back-end as not installed (a back-end it does not mention may be).
bool reported_missing(const json& capabilities, const std::string& cli) {
    auto listed = capabilities.find("backends");
    if (listed == capabilities.end() || !listed->is_object()) return false;
    auto entry = listed->find(cli);
    return entry != listed->end() && *entry == false;
}

json uuid_or_null(const std::optional<Uuid>& id) { return id ? json(core::to_string(*id)) : json(nullptr); }

}  // namespace

AgentMove AgentMove::read_json(core::json::Reader& r) {
    AgentMove m;
    m.runner_id = r.optional<Uuid>("runner_id");
    m.cli = r.required<std::string>("cli");
    m.model = r.required<std::string>("model");
    m.summary = r.required<std::string>("summary");
    m.by = r.optional<std::string>("by");
    return m;
}

void AgentMove::write_json(core::json::ObjectWriter& w) const {
    w.field("runner_id", runner_id).field("cli", cli).field("model", model).field("summary", summary).field("by", by);
}

HandoffRunner HandoffRunner::read_json(core::json::Reader& r) {
    HandoffRunner h;
    h.runner_id = r.required<Uuid>("runner_id");
    h.cli = r.required<std::string>("cli");
    h.model = r.required<std::string>("model");
    h.summary = r.required<std::string>("summary");
    return h;
}

AgentMove HandoffRunner::move() const { return AgentMove{runner_id, cli, model, summary, std::nullopt}; }

Result<MoveOutcome> move_agent_in(Session& s, const Uuid& agent, const Uuid& owner, const AgentMove& move,
                                  bool pending) {
    std::string cli(core::text::trim(move.cli));
    std::string model(core::text::trim(move.model));
    std::string summary(core::text::trim(move.summary));
    if (!backends::is_agent_cli(cli)) return invalid(kBadCli);
    if (!core::text::trimmed_within(model, kMaxModel)) return invalid(kBadModel);
    if (!core::text::trimmed_within(summary, kMaxSummary)) return invalid(kBadSummary);

    if (!move.runner_id) {
        if (!NUBO_TRY(cloud_online_in(s))) return invalid(kNoCloud);
        if (!backends::allowed_on(cli)) return invalid(backends::kOpenCodeDisabled);
    } else {
        auto device = NUBO_TRY(s.query_opt(kDeviceCapabilities, *move.runner_id, owner));
        if (!device) return refused(HandoffRunnerError::RunnerNotFound{});
        auto capabilities = device->get<json>("capabilities");
        if (reported_missing(capabilities, cli)) return invalid(kNotInstalled);
        if (!backends::allowed_on(cli, &capabilities)) return invalid(backends::kOpenCodeDisabled);
    }

    auto locked = NUBO_TRY(s.query_opt(kLockAgent, agent, owner));
    if (!locked) return refused(HandoffRunnerError::AgentNotFound{});
    auto previous_runner = locked->get_opt<Uuid>("runner_id");
    auto previous_cli = locked->get<std::string>("cli");
    auto previous_model = locked->get<std::string>("model");

    // As JSON values, so that the order in which the database keeps the keys does not matter.
    if (pending) {
        auto stored = locked->get_opt<json>("pending_move");
        if (!stored || *stored != core::json::to_value(move)) return MoveOutcome(false);
    }
    if (move.runner_id == previous_runner && cli == previous_cli && model == previous_model)
        return invalid(kNothingChanges);

    NUBO_TRY(s.query(kLockSessions, agent));
    if (locked->get_opt<std::string>("inbox_claimed_by") || NUBO_TRY(s.query_scalar<bool>(kBusy, agent)))
        return refused(HandoffRunnerError::Busy{});

    NUBO_TRY(s.exec(kArchiveSessions, agent));
    NUBO_TRY(s.exec(kPlaceAgent, agent, move.runner_id, cli, model));
    runs::NewSession fresh{.agent_id = agent,
                           .role = "main",
                           .backend = cli,
                           .model = model,
                           .working_dir = "agents/" + core::to_string(agent),
                           .summary = summary};
    auto session = NUBO_TRY(runs::create_session_in(s, fresh));

    auto event = events::NewEvent::make("agent.updated");
    event.agent_id = agent;
    event.session_id = session.id;
    event.actor_user_id = owner;
    event.payload = {{"cli", cli},
                     {"model", model},
                     {"runner_id", uuid_or_null(move.runner_id)},
                     {"handoff", true},
                     {"by", move.by ? json(*move.by) : json(nullptr)},
                     {"previous",
                      {{"cli", previous_cli}, {"model", previous_model}, {"runner_id", uuid_or_null(previous_runner)}}}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return MoveOutcome(true);
}

core::Task<MoveOutcome> move_agent(const world::WorldStore& store, Uuid agent, Uuid owner, AgentMove move,
                                   bool pending) {
    auto moved = co_await store.transact(move_agent_in, agent, owner, move, pending);
    if (!moved) co_return std::unexpected(HandoffRunnerError(std::move(moved).error()));
    co_return std::move(*moved);
}

Result<void> queue_move_in(Session& s, const Uuid& agent, const AgentMove& move) {
    NUBO_TRY(s.exec(kQueueMove, agent, core::json::to_value(move)));
    return {};
}

Result<void> clear_pending_move_in(Session& s, const Uuid& agent) {
    NUBO_TRY(s.exec(kClearMove, agent));
    return {};
}

core::Task<Result<void>> apply_pending_move(const world::WorldStore& store, Uuid agent) {
    auto read = [](Session& s, const Uuid& id) { return s.query_opt(kPendingMove, id); };
    auto row = co_await store.transact(read, agent);
    if (!row) co_return std::unexpected(std::move(row).error());
    if (!*row) co_return Result<void>{};
    auto owner = (*row)->get_opt<Uuid>("owner_user_id");
    auto stored = (*row)->get_opt<json>("pending_move");
    if (!owner || !stored) co_return Result<void>{};

    auto move = core::json::read_value<AgentMove>(*stored);
    if (!move) co_return co_await store.transact(clear_pending_move_in, agent);

    auto outcome = co_await move_agent(store, agent, *owner, *move, true);
    if (outcome) co_return Result<void>{};
    std::string reason;
    if (auto* other = std::get_if<HandoffRunnerError::Other>(&outcome.error().why))
        co_return std::unexpected(std::move(other->cause));
    if (std::holds_alternative<HandoffRunnerError::Busy>(outcome.error().why)) co_return Result<void>{};
    if (std::holds_alternative<HandoffRunnerError::AgentNotFound>(outcome.error().why)) reason = kAgentGone;
    else if (std::holds_alternative<HandoffRunnerError::RunnerNotFound>(outcome.error().why)) reason = kDeviceGone;
    else reason = std::get<HandoffRunnerError::Invalid>(outcome.error().why).sentence;

    // The move can never succeed as stored: it goes, and the agent hears why in its next turn.
    auto cleared = co_await store.transact(clear_pending_move_in, agent);
    if (!cleared) co_return cleared;
    auto failed = events::NewEvent::make("agent.move_failed");
    failed.agent_id = agent;
    failed.payload = {{"error", reason}, {"runner_id", uuid_or_null(move->runner_id)}};
    std::optional<events::InboxRequest> inbox = events::InboxRequest{agent, "agent.move_failed"};
    auto emitted = co_await store.transact(events::emit_in, failed, inbox);
    if (!emitted) co_return std::unexpected(std::move(emitted).error());
    co_return Result<void>{};
}

Result<bool> has_pending_move_in(Session& s, const Uuid& agent) {
    return NUBO_TRY(s.query_opt(kHasPendingMove, agent)).has_value();
}

Result<bool> drop_in_place_move_in(Session& s, const Uuid& agent) {
    return NUBO_TRY(s.exec(drop_in_place_sql(), agent)) > 0;
}

Result<std::optional<std::string>> move_queued_elsewhere_in(Session& s, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(queued_elsewhere_sql(), agent));
    if (!row) return std::optional<std::string>{};
    return std::optional<std::string>(row->get_opt<std::string>("name").value_or(std::string(kCloud)));
}

Result<std::optional<InPlaceSwitch>> in_place_switch_in(Session& s, const Uuid& agent) {
    auto found = NUBO_TRY(in_place_switches_in(s, {agent}));
    if (found.empty()) return std::optional<InPlaceSwitch>{};
    return std::optional<InPlaceSwitch>(std::move(found.front()));
}

Result<std::vector<InPlaceSwitch>> in_place_switches_in(Session& s, const std::vector<Uuid>& agents) {
    std::vector<InPlaceSwitch> out;
    if (agents.empty()) return out;
    auto rows = NUBO_TRY(s.query(in_place_sql(), agents));
    for (auto row : rows)
        out.push_back({row.get<Uuid>("agent_id"), row.get_opt<std::string>("cli").value_or(""),
                       row.get_opt<std::string>("model").value_or("")});
    return out;
}

}  // namespace nubo::runners
