// The rows and JSON forms of shell runs.
#include "shared/src/shell/shell.hpp"

#include "core/db/row.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace nubo::shell {

ShellRun ShellRun::from_row(const core::db::Row& row) {
    ShellRun r;
    r.id = row.get<Uuid>("id");
    r.agent_id = row.get<Uuid>("agent_id");
    r.owner_user_id = row.get<Uuid>("owner_user_id");
    r.runner_id = row.get_opt<Uuid>("runner_id");
    r.message_id = row.get_opt<Uuid>("message_id");
    r.command = row.get<std::string>("command");
    r.status = row.get<std::string>("status");
    r.output = row.get<std::string>("output");
    r.truncated = row.get<bool>("truncated");
    r.total_bytes = row.get<std::int64_t>("total_bytes");
    r.exit_code = row.get_opt<std::int32_t>("exit_code");
    r.duration_ms = row.get_opt<std::int64_t>("duration_ms");
    r.error = row.get_opt<std::string>("error");
    r.cancel_requested = row.get<bool>("cancel_requested");
    r.started_at = row.get_opt<Timestamp>("started_at");
    r.finished_at = row.get_opt<Timestamp>("finished_at");
    r.created_at = row.get<Timestamp>("created_at");
    return r;
}

void ShellRun::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("agent_id", agent_id)
        .field("owner_user_id", owner_user_id)
        .field("runner_id", runner_id)
        .field("message_id", message_id)
        .field("command", command)
        .field("status", status)
        .field("output", output)
        .field("truncated", truncated)
        .field("total_bytes", total_bytes)
        .field("exit_code", exit_code)
        .field("duration_ms", duration_ms)
        .field("error", error)
        .field("cancel_requested", cancel_requested)
        .field("started_at", started_at)
        .field("finished_at", finished_at)
        .field("created_at", created_at);
}

ShellJob ShellJob::of(const Uuid& run, const Uuid& agent, std::string command) {
    return ShellJob{run, std::move(command), "agents/" + core::to_string(agent), shell_timeout()};
}

ShellJob ShellJob::read_json(core::json::Reader& r) {
    ShellJob j;
    j.id = r.required<Uuid>("id");
    j.command = r.required<std::string>("command");
    j.workspace_key = r.required<std::string>("workspace_key");
    j.timeout_secs = r.required<std::uint64_t>("timeout_secs");
    return j;
}

void ShellJob::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id).field("command", command).field("workspace_key", workspace_key).field("timeout_secs", timeout_secs);
}

ShellOutput ShellOutput::read_json(core::json::Reader& r) { return ShellOutput{r.required<std::string>("chunk")}; }

void ShellOutput::write_json(core::json::ObjectWriter& w) const { w.field("chunk", chunk); }

ShellFinish ShellFinish::read_json(core::json::Reader& r) {
    ShellFinish f;
    f.status = r.required<std::string>("status");
    f.exit_code = r.optional<std::int32_t>("exit_code");
    f.duration_ms = r.required<std::int64_t>("duration_ms");
    f.output = r.required<std::string>("output");
    f.truncated = r.required<bool>("truncated");
    f.total_bytes = r.required<std::int64_t>("total_bytes");
    f.error = r.optional<std::string>("error");
    return f;
}

void ShellFinish::write_json(core::json::ObjectWriter& w) const {
    w.field("status", status)
        .field("exit_code", exit_code)
        .field("duration_ms", duration_ms)
        .field("output", output)
        .field("truncated", truncated)
        .field("total_bytes", total_bytes)
        .field("error", error);
}

ShellEnded ShellEnded::from_row(const core::db::Row& row) {
    ShellEnded e;
    e.id = row.get<Uuid>("id");
    e.agent_id = row.get<Uuid>("agent_id");
    e.owner_user_id = row.get<Uuid>("owner_user_id");
    e.message_id = row.get_opt<Uuid>("message_id");
    e.command = row.get<std::string>("command");
    e.status = row.get<std::string>("status");
    e.exit_code = row.get_opt<std::int32_t>("exit_code");
    e.duration_ms = row.get_opt<std::int64_t>("duration_ms");
    e.truncated = row.get<bool>("truncated");
    e.output = row.get<std::string>("output");
    e.error = row.get_opt<std::string>("error");
    return e;
}

}  // namespace nubo::shell
