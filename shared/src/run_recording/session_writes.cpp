#include "shared/src/run_recording/session_writes.hpp"

#include "core/db/session.hpp"
#include "shared/src/run_recording/run_recording.hpp"

#include <nlohmann/json.hpp>

namespace nubo::run_recording {

namespace {

constexpr const char* kStoreBaseline = "UPDATE agent_sessions SET usage_baseline = $2 WHERE id = $1";

constexpr const char* kSessionAfterRun = R"sql(
UPDATE agent_sessions
   SET cli_session_id = COALESCE($2, cli_session_id),
       summary = CASE WHEN role = 'main' AND $2 IS NOT NULL THEN NULL ELSE summary END,
       context_tokens = COALESCE($3, context_tokens), updated_at = NOW()
 WHERE id = $1
)sql";

}  // namespace

Result<void> store_raised_baseline_in(core::db::Session& s, const Uuid& session_id, const nlohmann::json& baseline,
                                      const nlohmann::json& usage, const std::vector<std::string>& restarted) {
    auto raised = raise_baseline(baseline, usage, restarted);
    if (raised == baseline) return {};
    NUBO_TRY(s.exec(kStoreBaseline, session_id, raised));
    return {};
}

Result<void> write_session_after_run_in(core::db::Session& s, const Uuid& session_id,
                                        const std::optional<std::string>& cli_session_id,
                                        std::optional<std::int64_t> context_tokens) {
    NUBO_TRY(s.exec(kSessionAfterRun, session_id, cli_session_id, context_tokens));
    return {};
}

}  // namespace nubo::run_recording
