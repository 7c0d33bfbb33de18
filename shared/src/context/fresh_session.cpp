#include "shared/src/context/fresh_session.hpp"

#include "core/db/session.hpp"

namespace nubo::context {

namespace {

constexpr const char* kFreshCliSession = R"sql(
UPDATE agent_sessions
   SET cli_session_id = NULL,
       usage_baseline = '{}'::jsonb,
       context_tokens = 0,
       context_sent = '{}'::jsonb,
       rules_hash = NULL,
       compact_floor = NULL,
       auto_compact_floor = NULL,
       rewind = NULL,
       summary = COALESCE($3, summary),
       asked_by = CASE WHEN role = 'quick' THEN COALESCE(asked_by, '{}'::jsonb) || '{"switched": true}'::jsonb
                       ELSE asked_by END,
       status = CASE WHEN status = 'archived' THEN status ELSE 'active' END,
       updated_at = NOW()
 WHERE id = $1
   AND ($2::text IS NULL OR (cli_session_id = $2 AND status <> 'archived'))
)sql";

}  // namespace

Result<bool> fresh_cli_session_in(core::db::Session& s, const Uuid& session_id,
                                  const std::optional<std::string>& expected,
                                  const std::optional<std::string>& summary) {
    auto rows = NUBO_TRY(s.exec(kFreshCliSession, session_id, expected, summary));
    return rows > 0;
}

}  // namespace nubo::context
