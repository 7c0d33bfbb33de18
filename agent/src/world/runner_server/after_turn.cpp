// Settling a finished turn of an agent's main conversation: its actions block applied in the
// order the agent wrote it, a fallback reply when a person was left unanswered, what went wrong
// told back to the agent once per run, and the turn's inbox items closed.
#include "agent/src/world/runner_server/attention.hpp"
#include "agent/src/world/runner_server/coordinator.hpp"

#include "agent/src/world/prompts/actions.hpp"
#include "agent/src/world/prompts/blocks.hpp"
#include "agent/src/world/prompts/origins.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/messages/threads.hpp"
#include "shared/src/quests/task.hpp"
#include "shared/src/replies/replies.hpp"
#include "shared/src/roster/agent_status.hpp"
#include "shared/src/runners/run_inbox.hpp"
#include "shared/src/runs/sessions.hpp"

#include <algorithm>
#include <variant>

namespace nubo::runner_server {

namespace {

constexpr std::size_t kStatusChars = 120;
constexpr std::size_t kMaxChoices = 4;
constexpr std::int64_t kProblemWakesPerHour = 3;

constexpr std::string_view kNoteInRun = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_messages WHERE agent_id = $1 AND run_id = $2 AND author_kind = 'system'
                   AND body = $3))sql";
constexpr std::string_view kRecentProblems = R"sql(
    SELECT count(*) FROM world_events WHERE agent_id = $1 AND type = 'actions.problem'
       AND created_at > NOW() - INTERVAL '1 hour')sql";

using Items = std::vector<inbox::InboxItem>;

bool blank(std::string_view text) { return core::text::trim(text).empty(); }

bool has_kind(const Items& items, std::string_view kind) {
    for (const auto& item : items)
        if (item.kind == kind) return true;
    return false;
}

// A message from a person or the system (anything but another agent) waits for an answer.
bool someone_waits(const Items& items) {
    for (const auto& item : items) {
        if (item.kind != "message") continue;
        auto author = item.payload.is_object() ? item.payload.find("author_kind") : item.payload.end();
        if (!item.payload.is_object() || author == item.payload.end() || *author != "agent") return true;
    }
    return false;
}

std::vector<std::string> clean_choices(const std::vector<std::string>& choices) {
    std::vector<std::string> out;
    for (const auto& choice : choices) {
        auto text = prompts::plain_dashes(core::text::trim(choice));
        if (core::text::trim(text).empty()) continue;
        out.push_back(std::move(text));
        if (out.size() == kMaxChoices) break;
    }
    return out;
}

// Each problem the run has not told yet becomes a system note, and the new ones one
// actions.problem event; it wakes the agent unless a problem turn keeps waking it.
Result<void> tell_agent_in(core::db::Session& s, const Uuid& agent, const Uuid& run,
                           const std::vector<std::string>& problems, bool woken_by_problem) {
    std::vector<std::string> told;
    for (const auto& problem : problems) {
        if (NUBO_TRY(s.query_scalar<bool>(kNoteInRun, agent, run, problem))) continue;
        if (std::find(told.begin(), told.end(), problem) != told.end()) continue;
        messages::NewMessage note{.agent_id = agent, .author_kind = "system", .body = problem, .run_id = run};
        NUBO_TRY(messages::insert_message_in(s, note));
        told.push_back(problem);
    }
    if (told.empty()) return {};
    bool wake = true;
    if (woken_by_problem) {
        auto recent = s.query_scalar<std::int64_t>(kRecentProblems, agent);
        wake = recent && *recent < kProblemWakesPerHour;
    }
    auto event = events::NewEvent::make("actions.problem").with_payload({{"problems", told}});
    event.agent_id = agent;
    event.run_id = run;
    std::optional<events::InboxRequest> inbox;
    if (wake) inbox = events::InboxRequest{agent, "actions.problem"};
    NUBO_TRY(events::emit_in(s, event, inbox));
    return {};
}

// Back to idle with the detail it has, unless a question keeps it waiting.
Result<void> settle_status_in(core::db::Session& s, const Uuid& agent_id) {
    auto agent = NUBO_TRY(agents::get_agent_in(s, agent_id));
    if (!agent || agent->status == "waiting") return {};
    return roster::set_agent_status_in(s, agent_id, "idle", agent->status_detail);
}

}  // namespace

core::Task<Result<void>> RunnerCoordinator::after_turn(const agents::WorldAgent& agent,
                                                       const runs::AgentSession& session, Uuid run_id,
                                                       std::string output) const {
    auto all = co_await run_inbox_items(run_id);
    if (!all) co_return std::unexpected(all.error());
    Items open;
    for (const auto& item : *all)
        if (item.status == "processing") open.push_back(item);
    // Items settled elsewhere meanwhile: the output answers nothing any more.
    if (!all->empty() && open.empty()) output.clear();

    auto quests = co_await referenced_tasks(open);
    auto thread_user = co_await store_.transact(messages::reply_thread_in, open, agent);
    if (!thread_user) co_return std::unexpected(thread_user.error());
    const auto root = replies::reply_root(open);

    auto split = prompts::split_actions(output);
    const auto& clean = split.first;
    const auto& actions = split.second;
    auto problems = prompts::action_problems(output);
    bool replied = false;

    for (const auto& action : actions) {
        Result<void> applied{};
        if (const auto* r = std::get_if<prompts::Reply>(&action)) {
            if (blank(r->text)) continue;
            applied = co_await reply(run_id, agent, session, r->text, r->next, *thread_user, root);
        } else if (const auto* st = std::get_if<prompts::Status>(&action)) {
            // A status line is no answer: it leaves the replied flag alone.
            applied = co_await store_.transact(roster::set_agent_status_in, agent.id, std::string_view("thinking"),
                                               std::optional<std::string>(core::text::first_chars(st->text, kStatusChars)));
        } else if (const auto* e = std::get_if<prompts::Escalate>(&action)) {
            if (blank(e->text)) continue;
            AttentionAsk ask{.text = e->text, .thread_user = *thread_user, .reply_root = root};
            applied = co_await attention(run_id, agent, session, ask);
        } else if (const auto* a = std::get_if<prompts::Ask>(&action)) {
            if (blank(a->text)) continue;
            std::optional<nlohmann::json> request;
            if (a->clarify_request)
                request = prompts::clarification_origin(
                    open, quests, a->clarify_source ? std::optional<std::string_view>(*a->clarify_source) : std::nullopt);
            AttentionAsk ask{.text = a->text,
                             .choices = clean_choices(a->choices),
                             .clarify_request = std::move(request),
                             .thread_user = *thread_user,
                             .reply_root = root};
            applied = co_await attention(run_id, agent, session, ask);
        } else if (const auto* d = std::get_if<prompts::Drafts>(&action)) {
            if (blank(d->text)) continue;
            auto drafts = prompts::clean_drafts(d->items);
            auto text = drafts.empty() ? d->text : prompts::drafts_body(d->text, drafts);
            AttentionAsk ask{.text = std::move(text), .drafts = std::move(drafts), .thread_user = *thread_user,
                             .reply_root = root};
            applied = co_await attention(run_id, agent, session, ask);
        }
        // Starting quests from a turn is settled with the quest flow.
        if (!applied) co_return applied;
        if (!std::holds_alternative<prompts::Status>(action) && !std::holds_alternative<prompts::StartTask>(action))
            replied = true;
    }

    if (!replied && someone_waits(open) && !blank(clean)) {
        std::vector<std::string> no_next;
        auto fallback = co_await reply(run_id, agent, session, clean, std::move(no_next), *thread_user, root);
        if (!fallback) co_return fallback;
    }
    if (!problems.empty()) {
        auto told = co_await store_.transact(tell_agent_in, agent.id, run_id, problems, has_kind(open, "actions.problem"));
        if (!told) co_return told;
    }
    auto finished = co_await store_.transact(runners::finish_run_inbox_in, run_id, std::string("done"),
                                             std::optional<std::string>{});
    if (!finished) co_return finished;
    co_return co_await store_.transact(settle_status_in, agent.id);
}

}  // namespace nubo::runner_server
