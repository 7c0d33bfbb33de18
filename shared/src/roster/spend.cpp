#include "shared/src/roster/spend.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fmt/format.h>

namespace nubo::roster {

namespace {

using core::db::Session;

constexpr std::int32_t kLeastDays = 1;
constexpr std::int32_t kMostDays = 90;
constexpr std::int64_t kMostFailureSamples = 400;
constexpr std::int64_t kCostliestQuests = 10;

constexpr std::string_view kGone = "that agent is gone";
constexpr std::string_view kPausedPrefix = "your main agent is paused: ";
constexpr std::string_view kOverBudget =
    "your main agent has used its daily budget; try again tomorrow or raise the budget";

constexpr std::string_view kBlocker =
    "SELECT paused_reason, world_agent_over_budget(id) IS NOT NULL AS over FROM agent_profiles WHERE id = $1";
constexpr std::string_view kSpentToday =
    "SELECT id, world_agent_spent_today(id) AS spent FROM agent_profiles WHERE id = ANY($1)";
constexpr std::string_view kTokensToday =
    "SELECT id, world_agent_tokens_today(id) AS tokens FROM agent_profiles WHERE id = ANY($1)";
constexpr std::string_view kAgentCost = R"sql(
    SELECT COALESCE((SELECT cost_usd::float8 FROM agent_usage_totals WHERE agent_id = $1), 0) AS cost_usd,
           COALESCE((SELECT tokens FROM agent_usage_totals WHERE agent_id = $1), 0) AS tokens)sql";
constexpr std::string_view kAgentCosts =
    "SELECT agent_id, cost_usd::float8 AS cost_usd, tokens FROM agent_usage_totals WHERE agent_id = ANY($1)";

// The runs of the report: the owner's agents' (only $2's when given), created in the last $3 days.
// An aside that answers a question counts as an answer.
constexpr std::string_view kReportFrom = R"sql(
      FROM session_runs r
      JOIN agent_sessions s ON s.id = r.session_id
      JOIN agent_profiles a ON a.id = r.agent_id)sql";
constexpr std::string_view kReportWhere = R"sql(
     WHERE a.owner_user_id = $1 AND ($2::uuid IS NULL OR a.id = $2)
       AND r.created_at >= NOW() - make_interval(days => $3))sql";
constexpr std::string_view kReportKind =
    "CASE WHEN r.kind = 'aside' AND s.asked_by->>'kind' = 'question' THEN 'answer' ELSE r.kind END";

std::string rows_sql() {
    return std::string(R"sql(
    SELECT a.id AS agent_id, a.name AS agent, a.cli AS agent_cli, a.model AS agent_model, s.backend AS cli,
           s.model AS model, )sql") +
           std::string(kReportKind) + R"sql( AS kind, COUNT(*)::int8 AS runs,
           COUNT(*) FILTER (WHERE r.status = 'completed')::int8 AS completed,
           COUNT(*) FILTER (WHERE r.status = 'failed')::int8 AS failed,
           COUNT(*) FILTER (WHERE r.status = 'timed_out')::int8 AS timed_out,
           COALESCE(SUM(r.cost_usd), 0)::float8 AS cost_usd,
           COALESCE(SUM(r.input_tokens), 0)::int8 AS input_tokens,
           COALESCE(SUM(r.cached_input_tokens), 0)::int8 AS cached_input_tokens,
           COALESCE(SUM(r.output_tokens), 0)::int8 AS output_tokens,
           AVG(EXTRACT(EPOCH FROM r.finished_at - r.started_at))::float8 AS avg_secs,
           MAX(EXTRACT(EPOCH FROM r.finished_at - r.started_at))::float8 AS max_secs)sql" +
           std::string(kReportFrom) + std::string(kReportWhere) + R"sql(
     GROUP BY a.id, a.name, a.cli, a.model, s.backend, s.model, 7
     ORDER BY cost_usd DESC, runs DESC)sql";
}

std::string quests_sql() {
    return std::string(R"sql(
    SELECT t.id AS task_id, t.title, t.status, a.name AS agent, COUNT(*)::int8 AS runs,
           COUNT(*) FILTER (WHERE r.status IN ('failed', 'timed_out'))::int8 AS failed,
           COALESCE(SUM(r.cost_usd), 0)::float8 AS cost_usd, t.time_limit_secs)sql") +
           std::string(kReportFrom) + " JOIN agent_tasks t ON t.id = r.task_id" + std::string(kReportWhere) + R"sql(
     GROUP BY t.id, t.title, t.status, a.name, t.time_limit_secs
     ORDER BY cost_usd DESC LIMIT $4)sql";
}

std::string failures_sql() {
    auto sql = std::string("SELECT a.name AS agent, ") + std::string(kReportKind) +
               " AS kind, r.status, r.error" + std::string(kReportFrom) + std::string(kReportWhere) + R"sql(
       AND r.status IN ('failed', 'timed_out')
     ORDER BY r.created_at DESC LIMIT $4)sql";
    return sql;
}

template <class T>
Result<std::vector<std::pair<Uuid, T>>> per_agent(Session& s, std::string_view sql, std::string_view column,
                                                   const std::vector<Uuid>& agents) {
    std::vector<std::pair<Uuid, T>> out;
    if (agents.empty()) return out;
    auto rows = NUBO_TRY(s.query(sql, agents));
    for (auto row : rows) out.emplace_back(row.get<Uuid>("id"), row.get<T>(column));
    return out;
}

}  // namespace

Result<std::optional<std::string>> spend_blocker_in(Session& s, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(kBlocker, agent));
    if (!row) return std::optional<std::string>(kGone);
    if (auto reason = row->get_opt<std::string>("paused_reason")) return std::string(kPausedPrefix) + *reason;
    if (row->get<bool>("over")) return std::optional<std::string>(kOverBudget);
    return std::optional<std::string>{};
}

Result<std::vector<std::pair<Uuid, double>>> spent_today_in(Session& s, const std::vector<Uuid>& agents) {
    return per_agent<double>(s, kSpentToday, "spent", agents);
}

Result<std::vector<std::pair<Uuid, std::int64_t>>> tokens_today_in(Session& s, const std::vector<Uuid>& agents) {
    return per_agent<std::int64_t>(s, kTokensToday, "tokens", agents);
}

Result<std::pair<double, std::int64_t>> agent_cost_in(Session& s, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_one(kAgentCost, agent));
    return std::pair(row.get<double>("cost_usd"), row.get<std::int64_t>("tokens"));
}

Result<std::map<Uuid, std::pair<double, std::int64_t>>> agent_costs_in(Session& s, const std::vector<Uuid>& agents) {
    std::map<Uuid, std::pair<double, std::int64_t>> out;
    if (agents.empty()) return out;
    auto rows = NUBO_TRY(s.query(kAgentCosts, agents));
    for (auto row : rows)
        out.emplace(row.get<Uuid>("agent_id"), std::pair(row.get<double>("cost_usd"), row.get<std::int64_t>("tokens")));
    return out;
}

Result<usage::UsageReport> usage_report_in(Session& s, const Uuid& owner, const std::optional<Uuid>& agent,
                                           std::int32_t days) {
    static const std::string rows_query = rows_sql(), quests_query = quests_sql(), failures_query = failures_sql();
    usage::UsageReport report;
    report.days = std::clamp(days, kLeastDays, kMostDays);
    for (auto row : NUBO_TRY(s.query(rows_query, owner, agent, report.days)))
        report.rows.push_back(usage::estimate_unpriced(usage::UsageRow::from_row(row)));
    for (auto row : NUBO_TRY(s.query(quests_query, owner, agent, report.days, kCostliestQuests)))
        report.quests.push_back(usage::QuestCost::from_row(row));
    std::vector<usage::FailureSample> samples;
    for (auto row : NUBO_TRY(s.query(failures_query, owner, agent, report.days, kMostFailureSamples)))
        samples.push_back(usage::FailureSample::from_row(row));
    report.failures = usage::group_failures(std::move(samples));
    return report;
}

namespace {

constexpr std::int32_t kUsageDefaultDays = 14;
constexpr std::int32_t kUsageMostDays = 90;

// One bucket's sums over the agent's runs ($1) of the last $2 days.
std::string usage_sql(std::string_view bucket, std::string_view from, std::string_view tail) {
    return fmt::format(
        "SELECT {} AS bucket, count(*)::int8 AS runs, COALESCE(sum(r.cost_usd), 0)::float8 AS cost_usd,"
        " COALESCE(sum(r.input_tokens), 0)::int8 AS input_tokens,"
        " COALESCE(sum(r.cached_input_tokens), 0)::int8 AS cached_input_tokens,"
        " COALESCE(sum(r.output_tokens), 0)::int8 AS output_tokens"
        " FROM {} WHERE r.agent_id = $1 AND r.created_at >= NOW() - make_interval(days => $2) {}",
        bucket, from, tail);
}

const std::string kUsageTotal = usage_sql("'total'", "session_runs r", "");
const std::string kUsagePerDay =
    usage_sql("to_char(r.created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD')", "session_runs r", "GROUP BY 1 ORDER BY 1 DESC");
const std::string kUsagePerKind =
    usage_sql("r.kind", "session_runs r", "GROUP BY 1 ORDER BY cost_usd DESC, runs DESC, bucket");
const std::string kUsagePerBackend =
    usage_sql("s.backend || ' ' || s.model", "session_runs r JOIN agent_sessions s ON s.id = r.session_id",
              "GROUP BY 1 ORDER BY cost_usd DESC, runs DESC, bucket");

Result<std::vector<AgentUsageRow>> usage_rows(core::db::Session& s, std::string_view sql, const Uuid& agent,
                                              std::int32_t days) {
    std::vector<AgentUsageRow> out;
    for (auto row : NUBO_TRY(s.query(sql, agent, days))) out.push_back(AgentUsageRow::from_row(row));
    return out;
}

}  // namespace

std::int32_t usage_days(std::optional<std::int32_t> asked) {
    return std::clamp(asked.value_or(kUsageDefaultDays), 1, kUsageMostDays);
}

Result<AgentUsage> agent_usage_in(core::db::Session& s, const Uuid& agent, std::int32_t days) {
    AgentUsage usage;
    usage.days = days;
    usage.total = AgentUsageRow::from_row(NUBO_TRY(s.query_one(kUsageTotal, agent, days)));
    usage.total.bucket = fmt::format("Last {} days", days);
    usage.per_day = NUBO_TRY(usage_rows(s, kUsagePerDay, agent, days));
    usage.per_kind = NUBO_TRY(usage_rows(s, kUsagePerKind, agent, days));
    usage.per_backend = NUBO_TRY(usage_rows(s, kUsagePerBackend, agent, days));
    return usage;
}

AgentUsageRow AgentUsageRow::from_row(const core::db::Row& row) {
    return AgentUsageRow{
        .bucket = row.get<std::string>("bucket"),
        .runs = row.get<std::int64_t>("runs"),
        .cost_usd = row.get<double>("cost_usd"),
        .input_tokens = row.get<std::int64_t>("input_tokens"),
        .cached_input_tokens = row.get<std::int64_t>("cached_input_tokens"),
        .output_tokens = row.get<std::int64_t>("output_tokens"),
    };
}

void AgentUsageRow::write_json(core::json::ObjectWriter& out) const {
    out.field("bucket", bucket)
        .field("runs", runs)
        .field("cost_usd", cost_usd)
        .field("input_tokens", input_tokens)
        .field("cached_input_tokens", cached_input_tokens)
        .field("output_tokens", output_tokens);
}

void AgentUsage::write_json(core::json::ObjectWriter& out) const {
    out.field("days", days)
        .field("total", total)
        .field("per_day", per_day)
        .field("per_kind", per_kind)
        .field("per_backend", per_backend);
}

}  // namespace nubo::roster
