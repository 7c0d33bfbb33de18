#include "shared/src/shell/progress.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"

#include <string>

namespace nubo::shell {

using core::db::Session;

namespace {

constexpr std::string_view kRunningAgent =
    "SELECT agent_id FROM shell_runs WHERE id = $1 AND runner_id = $2 AND status = 'running'";

constexpr std::string_view kAppend =
    "UPDATE shell_runs SET output = CASE WHEN char_length(output) >= $4 THEN output "
    "ELSE left(output || $3, $4) END, heartbeat_at = NOW() "
    "WHERE id = $1 AND runner_id = $2 AND status = 'running' RETURNING cancel_requested";

constexpr std::string_view kFinish =
    "UPDATE shell_runs SET status = $3, exit_code = $4, duration_ms = $5, output = $6, truncated = $7, "
    "total_bytes = $8, error = $9, finished_at = NOW(), heartbeat_at = NOW() "
    "WHERE id = $1 AND runner_id = $2 AND status = 'running' "
    "RETURNING id, agent_id, owner_user_id, message_id, command, status, exit_code, duration_ms, truncated, output, error";

}  // namespace

Result<std::optional<Uuid>> running_shell_agent_in(Session& s, const Uuid& run_id, const Uuid& runner_id) {
    auto row = NUBO_TRY(s.query_opt(kRunningAgent, run_id, runner_id));
    if (!row) return std::optional<Uuid>{};
    return std::optional<Uuid>(row->get<Uuid>("agent_id"));
}

Result<std::optional<bool>> append_shell_output_in(Session& s, const Uuid& run_id, const Uuid& runner_id,
                                                   std::string_view chunk) {
    auto row = NUBO_TRY(s.query_opt(kAppend, run_id, runner_id, std::string(chunk),
                                    static_cast<std::int32_t>(kMaxOutputChars)));
    if (!row) return std::optional<bool>{};
    return std::optional<bool>(row->get<bool>("cancel_requested"));
}

ShellFinish stored_finish(ShellFinish finish) {
    if (core::text::count_code_points(finish.output) > kMaxOutputChars) {
        finish.output = std::string(core::text::last_chars(finish.output, kMaxOutputChars));
        finish.truncated = true;
    }
    if (finish.truncated) finish.output = std::string(kTruncatedMarker) + "\n" + finish.output;
    return finish;
}

Result<std::optional<ShellEnded>> finish_shell_in(Session& s, const Uuid& run_id, const Uuid& runner_id,
                                                  const ShellFinish& f) {
    auto row = NUBO_TRY(s.query_opt(kFinish, run_id, runner_id, f.status, f.exit_code, f.duration_ms, f.output,
                                    f.truncated, f.total_bytes, f.error));
    if (!row) return std::optional<ShellEnded>{};
    return std::optional<ShellEnded>(ShellEnded::from_row(*row));
}

}  // namespace nubo::shell
