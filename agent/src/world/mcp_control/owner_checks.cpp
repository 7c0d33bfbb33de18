// Which of the person's runs and devices a short reference names, and whether a change of the
// person's own setup was asked for by the person.
#include "agent/src/world/mcp_control/control.hpp"

#include "agent/src/world/mcp/calls.hpp"
#include "core/db/like.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/runners/registry.hpp"

#include <fmt/format.h>

#include <array>

namespace nubo::mcp {

namespace {

using core::db::Session;

// A verified message of the person is being answered, and no outside content rides in the same
// batch. With a session, the message must belong to that session's running run: a task, review or
// aside of the agent does not borrow the main turn's message.
constexpr std::string_view kOwnerLed = R"sql(
    SELECT EXISTS (
        SELECT 1 FROM agent_inbox i
         WHERE i.agent_id = $1 AND i.status = 'processing' AND i.kind = ANY($2)
           AND i.payload->>'from_owner' = 'true' AND COALESCE(i.payload->>'shell_share', 'false') <> 'true'
           AND ($3::uuid IS NULL OR EXISTS (
               SELECT 1 FROM runner_run_inbox l JOIN session_runs r ON r.id = l.run_id
                WHERE l.inbox_id = i.id AND r.session_id = $3 AND r.status = 'running')))
       AND NOT EXISTS (
        SELECT 1 FROM agent_inbox
         WHERE agent_id = $1 AND status = 'processing'
           AND (kind = 'feed.item' OR starts_with(kind, 'slack.') OR starts_with(kind, 'github.')))
)sql";

constexpr std::string_view kLiveQuickChat = R"sql(
    SELECT EXISTS (
        SELECT 1 FROM agent_sessions s JOIN agent_profiles a ON a.id = s.agent_id
         WHERE s.id = $1 AND s.agent_id = $2 AND s.role = 'quick' AND s.status <> 'archived'
           AND s.asked_by->>'user_id' = a.owner_user_id::text
           AND EXISTS (SELECT 1 FROM session_runs r WHERE r.session_id = s.id AND r.status = 'running'))
)sql";

constexpr std::string_view kOwnerRuns = R"sql(
    SELECT r.id, r.session_id, r.agent_id, r.task_id, r.kind, r.status, r.fork_from, r.prompt, r.output, r.error,
           r.timeout_secs, r.cost_usd, r.input_tokens, r.cached_input_tokens, r.output_tokens, r.created_at,
           r.started_at, r.finished_at
      FROM session_runs r JOIN agent_profiles p ON p.id = r.agent_id
     WHERE p.owner_user_id = $1 AND r.id::text LIKE $2 || '%' ESCAPE '\'
     ORDER BY r.created_at DESC LIMIT 5
)sql";

const std::vector<std::string> kOwnerKinds = {"message", "channel.message", "channel.mention"};

}  // namespace

std::optional<Uuid> Server::call_session() const {
    if (session) return session;
    if (quick_session) return quick_session;
    if (aside_session_) return aside_session_;
    return quest_session;
}

Result<void> Server::require_owner_asked_in(Session& s) const {
    if (NUBO_TRY(question_led_in(s))) return fail(std::string(kQuestionLedRefusal));
    if (shared_device)
        return fail(
            "this changes your person's own setup, so it cannot be done from a device someone else shared; ask them "
            "to do it in the app");
    auto own = call_session();
    if (NUBO_TRY(s.query_scalar<bool>(kOwnerLed, agent.id, kOwnerKinds, own))) return {};
    if (own && NUBO_TRY(s.query_scalar<bool>(kLiveQuickChat, *own, agent.id))) return {};
    return fail(
        "this changes your person's own setup, so it only works while you answer a verified message from them; ask "
        "them to tell you directly");
}

Result<OwnedRun> owner_run_in(Session& s, const Server& server, std::string_view reference) {
    if (!server.agent.owner_user_id) return fail("you do not work for anyone, so there are no runs to look at");
    auto rest = core::text::trim(reference);
    while (rest.starts_with("run:")) rest.remove_prefix(4);
    if (rest.size() < 4) return fail("give at least the first 8 characters of the run id");
    auto prefix = core::db::like_literal(core::text::lower(core::text::trim(rest)));
    auto rows = NUBO_TRY(s.query(kOwnerRuns, *server.agent.owner_user_id, prefix));
    if (rows.empty()) return fail(fmt::format("no run of your person's agents starts with {}; run_history lists them", rest));
    if (rows.size() > 1) return fail(fmt::format("{} matches {} runs; use more characters", rest, rows.size()));
    auto run = runs::SessionRun::from_row(rows[0]);
    auto owner = NUBO_TRY(agents::get_agent_in(s, run.agent_id));
    if (!owner) return fail("that run's agent is gone");
    return OwnedRun{std::move(run), std::move(*owner)};
}

Result<runners::RunnerView> runner_by_name_in(Session& s, const Uuid& owner, std::string_view reference) {
    auto needle = core::text::lower(core::text::trim(reference));
    auto devices = NUBO_TRY(runners::list_runners_in(s, owner));
    for (const auto& d : devices) {
        if (core::text::lower(d.name) == needle) return d;
        if (needle.size() >= 4 && core::to_string(d.id).starts_with(needle)) return d;
    }
    const runners::RunnerView* only = nullptr;
    for (const auto& d : devices) {
        if (core::text::lower(d.name).find(needle) == std::string::npos) continue;
        if (only) return fail(fmt::format("{} matches more than one device; use its id from devices", reference));
        only = &d;
    }
    if (!only) return fail(fmt::format("no device called {}; use devices to see them", reference));
    return *only;
}

}  // namespace nubo::mcp
