#include "shared/src/conversations/rewind.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "shared/src/conversations/memories.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/guests/guests.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace nubo::conversations {

namespace {

using nlohmann::json;
using core::db::Session;

// The answering turn's prompt is recognised again by its first characters.
constexpr std::size_t kDropChars = 400;
// A fresh start replays at most this many earlier turns.
constexpr std::int64_t kReplayTurns = 40;

constexpr std::string_view kLockAgent = "SELECT inbox_claimed_by FROM agent_profiles WHERE id = $1 FOR UPDATE";
constexpr std::string_view kMessageTime =
    "SELECT created_at FROM agent_messages"
    " WHERE id = $1 AND agent_id = $2 AND author_kind = 'user' AND author_user_id = $3";
constexpr std::string_view kLockMain =
    "SELECT id, backend, cli_session_id FROM agent_sessions"
    " WHERE agent_id = $1 AND role = 'main' AND status = 'active' FOR UPDATE";
constexpr std::string_view kMainBusy =
    "SELECT EXISTS (SELECT 1 FROM session_runs WHERE session_id = $1 AND status IN ('queued', 'running'))";
constexpr std::string_view kInboxItem =
    "SELECT status, created_at FROM agent_inbox"
    " WHERE agent_id = $1 AND kind = 'message' AND payload->>'message_id' = $2 ORDER BY id LIMIT 1";
constexpr std::string_view kAnsweringTurn =
    "SELECT prompt, created_at FROM session_runs"
    " WHERE session_id = $1 AND kind = 'turn' AND created_at >= $2 ORDER BY created_at LIMIT 1";
constexpr std::string_view kEarlierTurn =
    "SELECT checkpoint FROM session_runs"
    " WHERE session_id = $1 AND kind = 'turn' AND status = 'completed' AND created_at < $2"
    " ORDER BY created_at DESC LIMIT 1";
constexpr std::string_view kReplayedTurns =
    "SELECT prompt, output FROM session_runs"
    " WHERE session_id = $1 AND kind = 'turn' AND status = 'completed' AND created_at < $2 AND prompt <> '/compact'"
    " ORDER BY created_at DESC LIMIT $3";
constexpr std::string_view kDropPending =
    "DELETE FROM agent_inbox WHERE agent_id = $1 AND status = 'pending' AND payload->>'message_id' = ANY($2)";
// A fresh start forgets the back-end conversation and everything tied to it.
constexpr std::string_view kWindBack = R"sql(
    UPDATE agent_sessions
       SET rewind = $2,
           summary = CASE WHEN $3 THEN COALESCE($4, summary) ELSE summary END,
           cli_session_id = CASE WHEN $3 THEN NULL ELSE cli_session_id END,
           usage_baseline = CASE WHEN $3 THEN '{}'::jsonb ELSE usage_baseline END,
           rules_hash = CASE WHEN $3 THEN NULL ELSE rules_hash END,
           context_sent = CASE WHEN $3 THEN '{}'::jsonb ELSE context_sent END,
           context_tokens = CASE WHEN $3 THEN 0 ELSE context_tokens END,
           updated_at = NOW()
     WHERE id = $1)sql";

// Later messages of the person's thread, but neither quest talk nor asides.
const std::string& delete_later_sql() {
    static const std::string sql =
        "DELETE FROM agent_messages m\n"
        " WHERE m.agent_id = $1 AND m.created_at >= $2 AND m.meta->>'kind' IS DISTINCT FROM 'quest'\n"
        "   AND NOT EXISTS (SELECT 1 FROM agent_sessions s WHERE s.id = m.session_id AND s.role = 'aside')\n"
        "   AND " + guests::thread_filter("$1", "$3") + "\n"
        "RETURNING m.id";
    return sql;
}

RewindOutcome outcome(RewindOutcome::Kind kind) { return RewindOutcome{.kind = kind}; }

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// How the main session goes back to before the answering turn: branched at the last completed
// turn before it where the back-end can, else a fresh start with the earlier turns replayed.
Result<json> wind_back_plan(Session& s, const Uuid& main, const std::string& backend,
                            const std::optional<std::string>& cli_session, const core::db::Row& answering) {
    auto before = answering.get<Timestamp>("created_at");
    auto earlier = NUBO_TRY(s.query_opt(kEarlierTurn, main, before));
    if (!earlier) return json{{"fresh", true}};
    auto checkpoint = earlier->get_opt<std::string>("checkpoint");
    auto prompt = answering.get<std::string>("prompt");
    if (backend == "omp" || backend == "codex")
        return json{{"from", optional_text(cli_session)},
                    {"drop", std::string(core::text::first_chars(prompt, kDropChars))},
                    {"before", core::to_rfc3339(before)}};
    if ((backend == "claude" || backend == "cursor" || backend == "opencode") && checkpoint)
        return json{{"from", optional_text(cli_session)}, {"at", *checkpoint}, {"before", core::to_rfc3339(before)}};
    std::vector<Exchange> turns;
    for (const auto& row : NUBO_TRY(s.query(kReplayedTurns, main, before, kReplayTurns)))
        turns.push_back(Exchange{row.get<std::string>("prompt"), row.get_opt<std::string>("output")});
    json plan = {{"fresh", true}};
    if (!turns.empty()) plan["memory"] = replay_memory(turns);
    return plan;
}

}  // namespace

std::variant<Rewind::Stored, Rewind> Rewind::from(const std::optional<json>& stored) {
    if (!stored) return Stored::nothing;
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        if (!stored->is_object()) return std::nullopt;
        auto it = stored->find(key);
        if (it == stored->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto from = text("from");
    auto at = text("at");
    if (!at) at = text("drop");
    if (!from || !at) return Stored::unusable;
    return Rewind{std::move(*from), std::move(*at)};
}

Result<RewindOutcome> rewind_to_message_in(Session& s, const Uuid& agent, const Uuid& message, const Uuid& person) {
    using Kind = RewindOutcome::Kind;
    auto agent_row = NUBO_TRY(s.query_opt(kLockAgent, agent));
    if (!agent_row) return outcome(Kind::not_found);
    if (agent_row->get_opt<std::string>("inbox_claimed_by")) return outcome(Kind::busy);
    auto written = NUBO_TRY(s.query_opt(kMessageTime, message, agent, person));
    if (!written) return outcome(Kind::not_found);
    auto since = written->get<Timestamp>("created_at");

    auto main = NUBO_TRY(s.query_opt(kLockMain, agent));
    if (main && NUBO_TRY(s.query_scalar<bool>(kMainBusy, main->get<Uuid>("id")))) return outcome(Kind::busy);

    std::optional<json> plan;
    auto item = NUBO_TRY(s.query_opt(kInboxItem, agent, core::to_string(message)));
    if (main && item && item->get<std::string>("status") != "pending") {
        auto main_id = main->get<Uuid>("id");
        auto answering = NUBO_TRY(s.query_opt(kAnsweringTurn, main_id, item->get<Timestamp>("created_at")));
        if (!answering)
            return RewindOutcome{.kind = Kind::refused, .refusal = std::string(kAnsweredByEarlierMind)};
        plan = NUBO_TRY(wind_back_plan(s, main_id, main->get<std::string>("backend"),
                                       main->get_opt<std::string>("cli_session_id"), *answering));
    }

    RewindOutcome out{.kind = Kind::rewound};
    std::vector<std::string> ids;
    for (const auto& row : NUBO_TRY(s.query(delete_later_sql(), agent, since, person))) {
        out.deleted.push_back(row.get<Uuid>("id"));
        ids.push_back(core::to_string(out.deleted.back()));
    }
    if (!ids.empty()) NUBO_TRY(s.exec(kDropPending, agent, ids));

    if (plan) {
        const bool fresh = plan->contains("fresh");
        std::optional<std::string> memory;
        if (auto it = plan->find("memory"); it != plan->end()) {
            memory = it->get<std::string>();
            plan->erase("memory");
        }
        NUBO_TRY(s.exec(kWindBack, main->get<Uuid>("id"), *plan, fresh, memory));
    }

    events::NewEvent event("messages.rewound");
    event.agent_id = agent;
    event.actor_user_id = person;
    event.payload = {{"message_id", core::to_string(message)}, {"deleted", ids}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return out;
}

}  // namespace nubo::conversations
