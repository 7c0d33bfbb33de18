#include "shared/src/runners/steering.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/world/store.hpp"

#include <algorithm>

namespace nubo::runners {

namespace {

using core::db::Session;

// A follow-up that carries a clarification's answer waits for its own run.
constexpr std::string_view kNotContinuation = R"sql(
       NOT EXISTS (SELECT 1 FROM runner_run_inbox ri JOIN agent_inbox i ON i.id = ri.inbox_id
                    WHERE ri.run_id = q.id AND i.payload ? 'clarification_continuation'))sql";

const std::string& mark_sql() {
    static const std::string sql = R"sql(
    UPDATE session_runs q
       SET status = 'completed', steered_into = r.id, started_at = NOW(), finished_at = NOW(),
           output = 'Delivered into the running work.'
      FROM session_runs r
     WHERE r.id = $1 AND r.status = 'running'
       AND q.id = ANY($2) AND q.session_id = r.session_id AND q.kind IN ('followup', 'direct')
       AND q.status = 'queued' AND)sql" + std::string(kNotContinuation) + R"sql(
    RETURNING q.id)sql";
    return sql;
}

const std::string& pending_sql() {
    static const std::string sql = R"sql(
    SELECT q.id, q.kind, q.prompt, q.interrupt FROM session_runs q
     WHERE q.session_id = $1 AND q.kind IN ('followup', 'direct') AND q.status = 'queued' AND)sql" +
                                   std::string(kNotContinuation) + R"sql(
     ORDER BY q.created_at, q.id)sql";
    return sql;
}

constexpr std::string_view kAppsAllowed = R"sql(
    SELECT EXISTS (SELECT 1 FROM session_runs r JOIN agent_tasks t ON t.id = r.task_id
                    WHERE r.id = $1 AND t.apps_allowed_at IS NOT NULL))sql";

}  // namespace

std::vector<Uuid> steered_ids(const std::vector<Uuid>& delivered) {
    std::vector<Uuid> out;
    const auto n = std::min(delivered.size(), kMaxSteered);
    for (std::size_t i = 0; i < n; ++i)
        if (std::ranges::find(out, delivered[i]) == out.end()) out.push_back(delivered[i]);
    return out;
}

Result<std::vector<Uuid>> mark_steered_many_in(Session& s, const Uuid& running, const std::vector<Uuid>& ids) {
    auto rows = NUBO_TRY(s.query(mark_sql(), running, ids));
    std::vector<Uuid> out;
    for (auto row : rows) out.push_back(row.get<Uuid>("id"));
    return out;
}

Result<std::vector<steers::PendingSteer>> pending_steers_in(Session& s, const Uuid& session_id) {
    auto rows = NUBO_TRY(s.query(pending_sql(), session_id));
    std::vector<steers::PendingSteer> out;
    for (auto row : rows) {
        const auto prompt = row.get<std::string>("prompt");
        out.push_back(steers::PendingSteer{
            .id = row.get<Uuid>("id"),
            .text = row.get<std::string>("kind") == "direct" ? steers::direct_steer_text(prompt)
                                                             : steers::steer_text(prompt),
            .interrupt = row.get<bool>("interrupt"),
        });
    }
    return out;
}

Result<bool> apps_allowed_for_run_in(Session& s, const Uuid& run_id) { return s.query_scalar<bool>(kAppsAllowed, run_id); }

core::Task<Result<void>> mark_steered(const world::WorldStore& store, Uuid running, Uuid agent,
                                      std::vector<Uuid> delivered) {
    auto ids = steered_ids(delivered);
    if (ids.empty()) co_return Result<void>{};
    auto marked = co_await store.transact(mark_steered_many_in, running, ids);
    if (!marked) co_return std::unexpected(marked.error());
    for (const auto& id : ids) {
        if (std::ranges::find(*marked, id) == marked->end()) continue;
        auto event = events::NewEvent::make("run.steered").with_payload(
            {{"run_id", core::to_string(running)}, {"followup_id", core::to_string(id)}});
        event.agent_id = agent;
        auto emitted = co_await store.transact(events::emit_in, event, std::optional<events::InboxRequest>{});
        if (!emitted)
            core::log::warn("nubo_api", "could not announce a steered follow-up", {{"error", emitted.error().what()}});
    }
    co_return Result<void>{};
}

}  // namespace nubo::runners
