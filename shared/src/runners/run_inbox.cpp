#include "shared/src/runners/run_inbox.hpp"

#include "core/db/session.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/runs/run_rules.hpp"

namespace nubo::runners {

namespace {

constexpr std::string_view kLink =
    "INSERT INTO runner_run_inbox (run_id, inbox_id) VALUES ($1, $2) ON CONFLICT DO NOTHING";

constexpr std::string_view kFinish = R"sql(
    UPDATE agent_inbox
       SET status = $2, error = $3, done_at = CASE WHEN $2 = 'done' THEN NOW() ELSE done_at END
     WHERE id IN (SELECT inbox_id FROM runner_run_inbox WHERE run_id = $1)
       AND (status = 'processing' OR NOT payload ? 'clarification_continuation'))sql";

}  // namespace

Result<void> mark_run_inbox_in(core::db::Session& s, const Uuid& run_id, const std::vector<std::int64_t>& items) {
    for (auto item : items) NUBO_TRY(s.exec(kLink, run_id, item));
    return {};
}

Result<void> finish_run_inbox_in(core::db::Session& s, const Uuid& run_id, const std::string& status,
                                 const std::optional<std::string>& error) {
    NUBO_TRY(s.exec(kFinish, run_id, status, error));
    return {};
}

Result<void> requeue_run_inbox_in(core::db::Session& s, const Uuid& run_id, const std::string& error) {
    static const std::string sql =
        inbox::requeue_inbox_sql("id IN (SELECT inbox_id FROM runner_run_inbox WHERE run_id = $1)");
    NUBO_TRY(s.exec(sql, run_id, error, runs::limit_retry_at(error)));
    return {};
}

}  // namespace nubo::runners
