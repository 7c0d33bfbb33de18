#include "shared/src/conversations/direct.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/conversations/asides.hpp"
#include "shared/src/quests/time_limit.hpp"
#include "shared/src/roster/direct_key.hpp"

namespace nubo::conversations {

namespace {

using nlohmann::json;

constexpr std::string_view kAgentPair = "SELECT cli, model FROM agent_profiles WHERE id = $1";
constexpr std::string_view kLockSession = "SELECT status FROM agent_sessions WHERE id = $1 FOR UPDATE";
constexpr std::string_view kQueueDirect = R"sql(
    INSERT INTO session_runs (session_id, agent_id, kind, status, prompt, timeout_secs, interrupt)
    VALUES ($1, $2, 'direct', 'queued', $3, $4, $5)
    RETURNING )sql";
constexpr std::string_view kUnderReview =
    "SELECT EXISTS (SELECT 1 FROM session_runs WHERE session_id = $1 AND kind = 'review'\n"
    "                  AND status IN ('queued', 'running'))";
constexpr std::string_view kQueueFollowup = R"sql(
    INSERT INTO session_runs (session_id, agent_id, task_id, kind, status, prompt, timeout_secs, interrupt)
    VALUES ($1, $2, $3, 'followup', 'queued', $4, $5, $6)
    RETURNING )sql";
constexpr std::string_view kActivate = "UPDATE agent_sessions SET status = 'active', updated_at = NOW() WHERE id = $1";

}  // namespace

Result<runs::AgentSession> start_direct_in(core::db::Session& s, const NewDirect& d) {
    auto pair = NUBO_TRY(s.query_one(kAgentPair, d.agent));
    auto backend = pair.get<std::string>("cli");
    auto model = pair.get<std::string>("model");
    if (d.choice.cli && *d.choice.cli != backend) {
        if (!d.choice.model) return fail(pick_a_model_for(*d.choice.cli));
        backend = *d.choice.cli;
    }
    if (d.choice.model) model = *d.choice.model;

    std::string title(core::text::first_chars(core::text::trim(d.folder_name), kDirectTitleChars));
    json asked_by = d.asked_by;
    if (asked_by.is_object())
        asked_by["folder"] = {{"id", core::to_string(d.folder)}, {"name", title}, {"runner_id", core::to_string(d.runner)}};

    runs::NewSession session{
        .agent_id = d.agent,
        .role = "direct",
        .backend = std::move(backend),
        .model = std::move(model),
        .working_dir = roster::direct_key(d.folder),
        .asked_by = std::move(asked_by),
        .title = title.empty() ? std::nullopt : std::optional<std::string>(title),
        .runner_id = d.runner,
    };
    return runs::create_session_in(s, session);
}

Result<runs::SessionRun> queue_direct_in(core::db::Session& s, const runs::AgentSession& session,
                                         const std::string& text, bool interrupt) {
    auto status = NUBO_TRY(s.query_opt(kLockSession, session.id));
    if (!status) return fail(Error::refusal("session not found"));
    if (status->get<std::string>("status") == "archived")
        return fail(Error::refusal("archived sessions cannot receive messages"));
    static const std::string insert = std::string(kQueueDirect) + std::string(runs::kRunColumns);
    auto row = NUBO_TRY(s.query_one(insert, session.id, session.agent_id, text, quests::default_task_timeout_secs(),
                                    interrupt));
    NUBO_TRY(s.exec(kActivate, session.id));
    return runs::SessionRun::from_row(row);
}

Result<runs::SessionRun> start_followup_in(core::db::Session& s, const runs::AgentSession& session,
                                           const std::string& text, bool interrupt) {
    if (session.role == "direct") return queue_direct_in(s, session, text, interrupt);
    if (session.role != "task" && session.role != "review")
        return fail(Error::refusal("you can only talk to task or review sessions"));
    auto status = NUBO_TRY(s.query_opt(kLockSession, session.id));
    if (!status) return fail(Error::refusal("session not found"));
    if (status->get<std::string>("status") == "archived")
        return fail(Error::refusal("archived sessions cannot receive follow-ups"));
    if (NUBO_TRY(s.query_scalar<bool>(kUnderReview, session.id)))
        return fail(Error::refusal("that session is being reviewed; wait for the review to finish or stop the review "
                                   "run, then message it again"));
    static const std::string insert = std::string(kQueueFollowup) + std::string(runs::kRunColumns);
    auto row = NUBO_TRY(s.query_one(insert, session.id, session.agent_id, session.task_id, text,
                                    quests::default_task_timeout_secs(), interrupt));
    NUBO_TRY(s.exec(kActivate, session.id));
    return runs::SessionRun::from_row(row);
}

}  // namespace nubo::conversations
