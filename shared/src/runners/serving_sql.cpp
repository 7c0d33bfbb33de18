#include "shared/src/runners/serving_sql.hpp"

#include "shared/src/cleanup/folders.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace nubo::runners {

namespace {

constexpr std::string_view kAwayTemplate =
    "(l.expires_at <= NOW() AND (w.last_seen_at IS NULL OR w.last_seen_at < l.expires_at) "
    "AND l.expires_at > NOW() - __GRACE__)";
constexpr std::string_view kGrace =
    "make_interval(secs => CASE WHEN w.platform = 'macos' THEN $1::double precision ELSE $2::double precision END)";

}  // namespace

std::string serves_sql(core::db::Alias agent, core::db::Alias runner) {
    return fmt::format("({}.owner_user_id = {}.owner_user_id)", agent.text(), runner.text());
}

std::string own_device_sql(core::db::Alias agent) {
    return fmt::format(
        "EXISTS (SELECT 1 FROM world_runners own WHERE own.owner_user_id = {0}.owner_user_id "
        "AND own.status <> 'revoked' AND COALESCE((own.capabilities->'backends'->>{0}.cli)::boolean, false))",
        agent.text());
}

std::string live_runner_sql(core::db::Alias runner) {
    return fmt::format("{0}.status = 'online' AND {0}.last_seen_at > NOW() - INTERVAL '75 seconds'", runner.text());
}

std::string runner_away() {
    std::string out(kAwayTemplate);
    core::text::replace_all(out, "__GRACE__", kGrace);
    return out;
}

std::string serving(std::string_view sql) {
    const std::array<std::pair<std::string_view, std::string>, 6> fills = {{
        {"__SERVES__", serves_sql("a", "w")},
        {"__HOME__",
         "COALESCE(a.runner_id = l.runner_id OR (r.kind = 'direct' AND r.runner_id = l.runner_id "
         "AND a.owner_user_id = w.owner_user_id), false)"},
        {"__URGENT__", "EXISTS (SELECT 1 FROM agent_tasks ut WHERE ut.id = q.task_id AND ut.pace = 'urgent')"},
        {"__QUEUE_PLACE__", "COALESCE(q.queue_at, q.created_at)"},
        {"__FOLDER_FREE_Q__", cleanup::folder_free_sql("q", "s")},
        {"__FOLDER_FREE_R__", cleanup::folder_free_sql("r", "s")},
    }};
    std::string out(sql);
    for (const auto& [placeholder, condition] : fills) core::text::replace_all(out, placeholder, condition);
    return out;
}

}  // namespace nubo::runners
