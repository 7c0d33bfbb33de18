#include "shared/src/quests/prework_run.hpp"

#include "core/db/session.hpp"
#include "shared/src/clarifications/run_handover.hpp"

#include <nlohmann/json.hpp>

namespace nubo::quests {

namespace {

constexpr std::string_view kRunQuest = "SELECT task_id FROM session_runs WHERE id = $1 AND session_id = $2";
constexpr std::string_view kLockQuest = "SELECT id FROM agent_tasks WHERE id = $1 FOR NO KEY UPDATE";
constexpr std::string_view kLockSession = R"sql(
    SELECT s.asked_by, s.plan_state, COALESCE(t.pace = 'quick', false) AS quick
      FROM agent_sessions s LEFT JOIN agent_tasks t ON t.id = s.task_id
     WHERE s.id = $1 AND s.task_id IS NOT DISTINCT FROM $2 AND s.role = 'task' AND s.status <> 'archived'
       FOR UPDATE OF s)sql";
constexpr std::string_view kLockRun = R"sql(
    SELECT created_at, started_at, agent_id FROM session_runs
     WHERE id = $1 AND session_id = $2 AND task_id IS NOT DISTINCT FROM $3 AND kind IN ('task', 'followup')
       AND status = 'running' AND steered_into IS NULL
       FOR UPDATE)sql";
// Earlier steps of the session that ended before this run started and left clarification material.
constexpr std::string_view kAnsweredSteps = R"sql(
    SELECT DISTINCT r.id FROM session_runs r, session_runs me
     WHERE me.id = $1 AND r.session_id = me.session_id AND r.agent_id = me.agent_id
       AND r.task_id IS NOT DISTINCT FROM me.task_id AND r.id <> me.id AND r.kind IN ('task', 'followup')
       AND r.status NOT IN ('queued', 'running') AND r.steered_into IS NULL
       AND COALESCE(r.finished_at, r.created_at) <= COALESCE(me.started_at, me.created_at)
       AND (EXISTS (SELECT 1 FROM agent_messages m
                     WHERE m.run_id = r.id AND m.agent_id = r.agent_id AND m.author_kind = 'user' AND m.meta ? 'answers')
            OR EXISTS (SELECT 1 FROM runner_run_inbox l JOIN agent_inbox i ON i.id = l.inbox_id
                        WHERE l.run_id = r.id AND i.agent_id = r.agent_id AND i.status = 'done'
                          AND i.payload ? 'clarification_continuation'))
     ORDER BY r.id)sql";

std::string text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<std::optional<PreworkFacts>> prepare_single_prework_run_in(core::db::Session& s, const Uuid& run,
                                                                  const Uuid& session) {
    using Out = std::optional<PreworkFacts>;
    auto run_row = NUBO_TRY(s.query_opt(kRunQuest, run, session));
    if (!run_row) return Out{};
    auto quest = run_row->get_opt<Uuid>("task_id");
    if (quest) NUBO_TRY(s.query_opt(kLockQuest, *quest));
    auto session_row = NUBO_TRY(s.query_opt(kLockSession, session, quest));
    if (!session_row) return Out{};
    if (!NUBO_TRY(s.query_opt(kLockRun, run, session, quest))) return Out{};

    auto asked_by = session_row->get_opt<nlohmann::json>("asked_by").value_or(nlohmann::json::object());
    if (!asked_by.is_object()) asked_by = nlohmann::json::object();
    auto phase = text_member(asked_by, "before_big_work_phase");
    if (phase != "pending" && phase != "planning") return Out{};

    PreworkFacts facts;
    facts.planning = session_row->get_opt<std::string>("plan_state") == std::optional<std::string>("planning");
    auto automatic = asked_by.find("before_big_work_automatic");
    facts.automatic = automatic != asked_by.end() && *automatic == true;
    facts.preference = text_member(asked_by, "before_big_work");
    if (facts.preference != "just_build" && facts.preference != "always_show_plan") facts.preference = "ask_when_unclear";
    facts.quick = session_row->get<bool>("quick");

    for (const auto& row : NUBO_TRY(s.query(kAnsweredSteps, run)))
        NUBO_TRY(clarifications::transfer_clarification_resources_in(s, row.get<Uuid>("id"), run, true));
    return Out(std::move(facts));
}

}  // namespace nubo::quests
