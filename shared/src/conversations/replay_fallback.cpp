#include "shared/src/conversations/replay_fallback.hpp"

#include "core/db/session.hpp"
#include "core/time.hpp"
#include "shared/src/conversations/memories.hpp"

#include <nlohmann/json.hpp>

namespace nubo::conversations {

namespace {

constexpr std::string_view kLockRewind = "SELECT rewind FROM agent_sessions WHERE id = $1 FOR UPDATE";
constexpr std::string_view kEarlierTurns = R"sql(
    SELECT prompt, output FROM session_runs
     WHERE session_id = $1 AND kind = 'turn' AND status = 'completed' AND created_at < $2 AND prompt <> '/compact'
     ORDER BY created_at DESC LIMIT 40)sql";
constexpr std::string_view kStartFromReplay = R"sql(
    UPDATE agent_sessions SET rewind = '{"fresh": true}'::jsonb, summary = $2, cli_session_id = NULL,
           usage_baseline = '{}'::jsonb, rules_hash = NULL, context_sent = '{}'::jsonb, context_tokens = 0,
           updated_at = NOW()
     WHERE id = $1)sql";

}  // namespace

Result<void> fall_back_to_replay_in(core::db::Session& s, const Uuid& session_id) {
    auto row = NUBO_TRY(s.query_opt(kLockRewind, session_id));
    if (!row) return {};
    auto rewind = row->get_opt<nlohmann::json>("rewind");
    if (!rewind || !rewind->is_object() || rewind->contains("fresh")) return {};
    auto before = rewind->find("before");
    if (before == rewind->end() || !before->is_string()) return {};
    auto at = core::parse_rfc3339(before->get_ref<const std::string&>());
    if (!at) return {};
    std::vector<Exchange> turns;
    for (const auto& turn : NUBO_TRY(s.query(kEarlierTurns, session_id, *at)))
        turns.push_back({turn.get<std::string>("prompt"), turn.get_opt<std::string>("output")});
    NUBO_TRY(s.exec(kStartFromReplay, session_id, replay_memory(turns)));
    return {};
}

}  // namespace nubo::conversations
