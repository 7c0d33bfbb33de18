#include "shared/src/clarifications/main_posting.hpp"

#include "core/db/session.hpp"
#include "shared/src/channels/channels.hpp"
#include "shared/src/channels/posting.hpp"
#include "shared/src/clarifications/continuation.hpp"
#include "shared/src/clarifications/continuation_items.hpp"
#include "shared/src/clarifications/main_requests.hpp"
#include "shared/src/world/store.hpp"

namespace nubo::clarifications {

namespace {

using core::db::Session;

constexpr std::string_view kContextFits = R"sql(
    SELECT i.created_at >= COALESCE(t.completed_at, t.updated_at, t.created_at) AS fits
      FROM agent_tasks t JOIN agent_inbox i ON i.id = $2
     WHERE t.id = $1 AND t.status = 'done' AND t.assigned_agent_id = $3 AND i.agent_id = $3 AND i.kind = 'message'
       AND i.payload->>'task_id' = $1::text
       FOR NO KEY UPDATE OF t FOR UPDATE OF i)sql";
constexpr std::string_view kAskedAboutSource = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_messages WHERE agent_id = $1 AND author_kind = 'agent'
                   AND meta->>'kind' = 'ask' AND meta->'clarify_request'->>'source_inbox_id' = $2::text))sql";
constexpr std::string_view kLockQuest = R"sql(
    SELECT t.status, t.assigned_agent_id, a.owner_user_id
      FROM agent_tasks t LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id
     WHERE t.id = $1 FOR NO KEY UPDATE OF t)sql";
constexpr std::string_view kAskedAboutQuestSource = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_messages WHERE agent_id = $1 AND author_kind = 'agent'
                   AND meta->>'kind' = 'ask' AND meta->'clarify_request'->>'task_id' = $2::text
                   AND meta->'clarify_request'->>'source_inbox_id' = $3::text))sql";
constexpr std::string_view kAskedAboutQuestInRun = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_messages WHERE agent_id = $1 AND run_id = $2 AND author_kind = 'agent'
                   AND meta->>'kind' = 'ask' AND meta->'clarify_request'->>'task_id' = $3::text))sql";
constexpr std::string_view kMovedOn = R"sql(
    SELECT EXISTS (SELECT 1 FROM session_runs r LEFT JOIN agent_sessions s ON s.id = r.session_id
                   WHERE r.kind IN ('task', 'followup') AND (r.task_id = $1 OR s.task_id = $1)
                     AND (r.status IN ('queued', 'running')
                          OR ($2::uuid IS NOT NULL
                              AND r.created_at > (SELECT created_at FROM session_runs WHERE id = $2)))))sql";

const nlohmann::json& request_of(const MainAsk& ask) {
    static const nlohmann::json none;
    auto it = ask.meta.find("clarify_request");
    return it == ask.meta.end() ? none : *it;
}

Result<PostOutcome> insert_in(Session& s, const MainAsk& ask, const std::optional<Uuid>& task,
                              std::optional<Uuid>* posted = nullptr) {
    MainClarification request{.agent_id = ask.agent_id,
                              .agent_name = ask.agent_name,
                              .choices = ask.choices,
                              .message = {.agent_id = ask.agent_id,
                                          .author_kind = "agent",
                                          .author_agent_id = ask.agent_id,
                                          .body = ask.body,
                                          .session_id = ask.session_id,
                                          .run_id = ask.run_id,
                                          .meta = ask.meta},
                              .task_id = task,
                              .session_id = ask.session_id,
                              .run_id = ask.run_id};
    auto message = NUBO_TRY(insert_main_clarification_in(s, request));
    if (posted) *posted = message.id;
    return PostOutcome::posted;
}

// The pointer in the channel wakes nobody: the question itself is what the person answers.
nlohmann::json quiet_meta() { return {{"no_wake", true}}; }

struct SourcePosted {
    PostOutcome outcome = PostOutcome::not_attached;
    std::optional<Uuid> message{};
};

Result<SourcePosted> post_for_source_in(Session& s, const MainAsk& ask) {
    const auto& request = request_of(ask);
    auto source = main_clarification_source(request);
    if (!source) return SourcePosted{};
    auto context = main_clarification_context_task(request);
    if (context) {
        auto fits = NUBO_TRY(s.query_opt(kContextFits, *context, *source, ask.agent_id));
        if (!fits || !fits->get_opt<bool>("fits").value_or(false)) return SourcePosted{};
    }
    if (!NUBO_TRY(main_clarification_source_valid_in(s, ask.agent_id, request, context))) return SourcePosted{};
    if (NUBO_TRY(s.query_scalar<bool>(kAskedAboutSource, ask.agent_id, *source)))
        return SourcePosted{PostOutcome::already_asked};
    SourcePosted out;
    out.outcome = NUBO_TRY(insert_in(s, ask, context, &out.message));
    return out;
}

}  // namespace

Result<PostOutcome> post_main_clarification_outcome_in(Session& s, const MainAsk& ask, const Uuid& quest) {
    const auto& request = request_of(ask);
    const bool resume = main_clarification_resumes(request);
    auto locked = NUBO_TRY(s.query_opt(kLockQuest, quest));
    if (!locked) return PostOutcome::not_attached;
    auto owner = locked->get_opt<Uuid>("owner_user_id");
    if (!owner) return PostOutcome::not_attached;
    auto source = main_clarification_source(request);
    if (source && !NUBO_TRY(main_clarification_source_valid_in(s, ask.agent_id, request, std::nullopt)))
        return PostOutcome::not_attached;

    if (source && NUBO_TRY(s.query_scalar<bool>(kAskedAboutQuestSource, ask.agent_id, quest, *source)))
        return PostOutcome::already_asked;
    if (!source && ask.run_id && NUBO_TRY(s.query_scalar<bool>(kAskedAboutQuestInRun, ask.agent_id, *ask.run_id, quest)))
        return PostOutcome::already_asked;
    if (NUBO_TRY(clarification_continuation_pending_with_in(s, quest, ask.agent_id))) return PostOutcome::already_asked;
    if (NUBO_TRY(quest_clarification_with_in(s, quest, ask.agent_id, *owner))) return PostOutcome::already_asked;

    if (!main_clarification_open(locked->get<std::string>("status"), locked->get_opt<Uuid>("assigned_agent_id"),
                                 ask.agent_id, resume))
        return PostOutcome::not_attached;
    if (NUBO_TRY(s.query_scalar<bool>(kMovedOn, quest, ask.run_id))) return PostOutcome::not_attached;
    return insert_in(s, ask, quest);
}

core::Task<Result<PostOutcome>> post_main_request_clarification(const world::WorldStore& store, MainAsk ask) {
    const auto request = request_of(ask);
    if (auto quest = main_clarification_task(request))
        co_return co_await store.transact(post_main_clarification_outcome_in, ask, *quest);
    auto posted = co_await store.transact(post_for_source_in, ask);
    if (!posted) co_return std::unexpected(posted.error());
    if (posted->outcome != PostOutcome::posted || !posted->message) co_return posted->outcome;

    // The person asked in a channel: point them at the private question from their thread there.
    auto channel_value = request.is_object() ? request.find("clarification_channel") : request.end();
    if (!request.is_object() || channel_value == request.end()) co_return PostOutcome::posted;
    auto route = clarification_channel_route(*channel_value);
    if (!route) co_return PostOutcome::posted;
    auto channel = co_await store.transact(channels::get_channel_in, route->channel_id);
    if (!channel || !*channel) co_return PostOutcome::posted;
    auto text = "[Answer privately](msg:" + core::to_string(*posted->message) + ")";
    (void)co_await channels::post_channel_reply(store, std::move(**channel), channels::ChannelAuthor::agent(ask.agent_id),
                                                std::move(text), quiet_meta(), route->root_id);
    co_return PostOutcome::posted;
}

}  // namespace nubo::clarifications
