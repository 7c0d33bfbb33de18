#include "shared/src/clarifications/continuation_items.hpp"

#include "core/db/session.hpp"
#include "shared/src/clarifications/continuation.hpp"
#include "shared/src/clarifications/run_handover.hpp"
#include "shared/src/world/store.hpp"

namespace nubo::clarifications {

namespace {

constexpr std::string_view kLockItem =
    "SELECT agent_id, kind, status, payload FROM agent_inbox WHERE id = $1 FOR UPDATE";
constexpr std::string_view kLockQuest = "SELECT status, assigned_agent_id FROM agent_tasks WHERE id = $1 FOR UPDATE";
constexpr std::string_view kLink =
    "INSERT INTO runner_run_inbox (run_id, inbox_id) VALUES ($1, $2) ON CONFLICT DO NOTHING";

constexpr std::string_view kPark = R"sql(
    UPDATE agent_inbox
       SET status = 'pending', retry_at = 'infinity', error = 'Waiting for the quest to continue',
           payload = jsonb_set(payload, '{clarification_waiting_for}',
                               jsonb_build_object('task_id', $2::text, 'session_id', $3::text, 'prerequisite', $4::text))
     WHERE id = $1 AND status = 'processing' AND payload ? 'clarification_continuation'
)sql";

constexpr std::string_view kPending = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_inbox
                    WHERE agent_id = $2 AND kind = 'task.assigned' AND status IN ('pending', 'processing')
                      AND payload->>'task_id' = $1::text AND payload ? 'clarification_continuation')
)sql";

constexpr std::string_view kLockSource =
    "SELECT kind, payload FROM agent_inbox WHERE id = $1 AND agent_id = $2 FOR UPDATE";

constexpr std::string_view kChannelAllowed = R"sql(
    SELECT EXISTS (
        SELECT 1
          FROM agent_profiles a
          JOIN channels c ON c.id = $2 AND c.org_id = a.org_id
          JOIN org_members om ON om.org_id = c.org_id AND om.user_id = a.owner_user_id
          JOIN channel_messages m ON m.id = $3 AND m.channel_id = c.id AND m.author_kind = 'user'
                                 AND m.author_user_id = a.owner_user_id
          JOIN channel_messages r ON r.id = $4 AND r.channel_id = c.id AND r.reply_to IS NULL
         WHERE a.id = $1 AND a.owner_user_id IS NOT NULL
           AND COALESCE(m.reply_to, m.id) = r.id
           AND (c.kind = 'channel'
                OR EXISTS (SELECT 1 FROM channel_members cm
                            WHERE cm.channel_id = c.id AND cm.member_kind = 'user'
                              AND cm.member_id = a.owner_user_id)))
)sql";

Result<std::optional<CandidateRow>> lock_item_in(core::db::Session& s, std::int64_t id) {
    auto row = NUBO_TRY(s.query_opt(kLockItem, id));
    if (!row) return std::optional<CandidateRow>{};
    return CandidateRow{row->get<Uuid>("agent_id"), row->get<std::string>("kind"), row->get<std::string>("status"),
                        row->get<nlohmann::json>("payload")};
}

bool has_key(const nlohmann::json& object, const char* key) { return object.is_object() && object.contains(key); }

const nlohmann::json* present(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

Result<bool> open_unbound_in(core::db::Session& s, const inbox::InboxItem& item) {
    auto row = NUBO_TRY(lock_item_in(s, item.id));
    return row && clarification_continuation_unbound_matches(item, *row);
}

Result<bool> open_bound_in(core::db::Session& s, const inbox::InboxItem& item, const Uuid& quest) {
    auto q = NUBO_TRY(s.query_opt(kLockQuest, quest));
    auto row = NUBO_TRY(lock_item_in(s, item.id));
    if (q && row &&
        clarification_continuation_matches(item, q->get<std::string>("status"), q->get_opt<Uuid>("assigned_agent_id"),
                                           *row))
        return true;
    NUBO_TRY(finish_clarification_continuation_in(s, item.id, kQuestChanged));
    return false;
}

}  // namespace

core::Task<Result<bool>> clarification_continuation_open(const world::WorldStore& store, inbox::InboxItem item) {
    if (!has_key(item.payload, "clarification_continuation")) co_return true;
    if (clarification_continuation_unbound(item)) co_return co_await store.transact(open_unbound_in, item);
    auto meta = clarification_continuation_meta(item.payload);
    if (!meta) {
        auto close = [&](core::db::Conn& c) { return finish_clarification_continuation_in(c, item.id, kInvalidContinuation); };
        auto closed = co_await store.pool().with(close);
        if (!closed) co_return std::unexpected(std::move(closed).error());
        co_return false;
    }
    co_return co_await store.transact(open_bound_in, item, meta->task_id);
}

Result<void> link_clarification_continuation_in(core::db::Session& s, const Uuid& run, const inbox::InboxItem& item) {
    NUBO_TRY(s.exec(kLink, run, item.id));
    return {};
}

Result<void> park_clarification_continuation_in(core::db::Session& s, const inbox::InboxItem& item, const Uuid& quest,
                                                const Uuid& session, std::string_view prerequisite) {
    NUBO_TRY(s.exec(kPark, item.id, core::to_string(quest), core::to_string(session), prerequisite));
    return {};
}

Result<bool> clarification_continuation_pending_with_in(core::db::Session& s, const Uuid& quest, const Uuid& agent) {
    return s.query_scalar<bool>(kPending, quest, agent);
}

Result<ContinuationCheck> clarification_continuation_current_for_task_in(core::db::Session& s,
                                                                         const inbox::InboxItem& item,
                                                                         const Uuid& quest, std::string_view status,
                                                                         const std::optional<Uuid>& assigned) {
    auto row = NUBO_TRY(lock_item_in(s, item.id));
    if (!row) return ContinuationCheck::Stale;
    auto meta = clarification_continuation_meta(item.payload);
    if (meta && meta->task_id == quest && clarification_continuation_matches(item, status, assigned, *row))
        return ContinuationCheck::Bound;
    if (assigned == item.agent_id && status != "done" && status != "cancelled" &&
        clarification_continuation_unbound_matches(item, *row))
        return ContinuationCheck::Unbound;
    return ContinuationCheck::Stale;
}

Result<bool> main_clarification_source_valid_in(core::db::Session& s, const Uuid& agent,
                                                const nlohmann::json& request, const std::optional<Uuid>& context) {
    auto source_id = main_clarification_source(request);
    if (!source_id) return context.has_value();
    auto source = NUBO_TRY(s.query_opt(kLockSource, *source_id, agent));
    if (!source) return false;
    auto kind = source->get<std::string>("kind");
    auto payload = source->get<nlohmann::json>("payload");
    auto* owner_flag = present(payload, "from_owner");
    bool from_owner = owner_flag && owner_flag->is_boolean() && owner_flag->get<bool>();
    std::optional<Uuid> source_quest;
    if (auto* t = present(payload, "task_id"); t && t->is_string())
        source_quest = core::parse_uuid(t->get_ref<const std::string&>());
    auto context_quest = context ? context : main_clarification_context_task(request);
    const auto* channel = present(request, "clarification_channel");

    if (kind == "message" && !channel) {
        if (!from_owner) return false;
        return context_quest ? source_quest == context_quest : !source_quest;
    }
    if (kind == "message") {
        if (!from_owner || context || source_quest) return false;
        auto* source_channel = present(payload, "clarification_channel");
        if (!source_channel || *source_channel != *channel) return false;
        if (!has_key(payload, "clarification_continuation") || !clarification_handoff(payload)) return false;
        return clarification_channel_allowed_in(s, agent, *channel);
    }
    if (kind == "task.assigned") {
        auto* subscribed = present(payload, "subscribed");
        bool is_subscribed = subscribed && subscribed->is_boolean() && subscribed->get<bool>();
        return context && source_quest == context && !is_subscribed &&
               !has_key(payload, "clarification_continuation");
    }
    if (kind == "channel.mention") {
        if (!from_owner || context || source_quest || !channel) return false;
        if (clarification_channel_route(*channel) != clarification_channel_from_mention(payload)) return false;
        return clarification_channel_allowed_in(s, agent, *channel);
    }
    if (kind == "onboarding.finished") return from_owner && !context;
    return false;
}

Result<bool> clarification_channel_allowed_in(core::db::Session& s, const Uuid& agent, const nlohmann::json& channel) {
    auto route = clarification_channel_route(channel);
    if (!route) return false;
    return s.query_scalar<bool>(kChannelAllowed, agent, route->channel_id, route->message_id, route->root_id);
}

}  // namespace nubo::clarifications
