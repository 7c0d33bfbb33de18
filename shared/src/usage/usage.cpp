#include "shared/src/usage/usage.hpp"

#include "core/db/row.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/cli_errors/cli_errors.hpp"
#include "shared/src/pricing/pricing.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <compare>
#include <map>
#include <tuple>

namespace nubo::usage {

namespace {

constexpr std::size_t kExampleChars = 160;

std::string cause_of(const FailureSample& sample, std::string_view error) {
    if (sample.status == "timed_out" || error.find("timed out") != std::string_view::npos) return "time_limit";
    if (auto failure = cli_errors::classify(error)) return std::string(cli_errors::kind_name(failure->kind));
    auto lowered = core::text::lower_ascii(error);
    if (core::text::contains_any(lowered, {"lease", "runner", "checkpoint"})) return "runner";
    if (lowered.find("report") != std::string::npos) return "missing_report";
    if (core::text::contains_any(lowered, {"stopped", "cancel"})) return "stopped";
    return "other";
}

std::string example_of(std::string_view error) {
    auto described = cli_errors::describe_for(error, std::nullopt);
    std::string_view head = described;
    if (auto at = head.find(cli_errors::kDetails); at != std::string_view::npos) head = head.substr(0, at);
    return std::string(core::text::first_chars(head, kExampleChars));
}

}  // namespace

UsageRow UsageRow::from_row(const core::db::Row& row) {
    return UsageRow{
        .agent_id = row.get<Uuid>("agent_id"),
        .agent = row.get<std::string>("agent"),
        .agent_cli = row.get<std::string>("agent_cli"),
        .agent_model = row.get<std::string>("agent_model"),
        .cli = row.get<std::string>("cli"),
        .model = row.get<std::string>("model"),
        .kind = row.get<std::string>("kind"),
        .runs = row.get<std::int64_t>("runs"),
        .completed = row.get<std::int64_t>("completed"),
        .failed = row.get<std::int64_t>("failed"),
        .timed_out = row.get<std::int64_t>("timed_out"),
        .cost_usd = row.get<double>("cost_usd"),
        .input_tokens = row.get<std::int64_t>("input_tokens"),
        .cached_input_tokens = row.get<std::int64_t>("cached_input_tokens"),
        .output_tokens = row.get<std::int64_t>("output_tokens"),
        .avg_secs = row.get_opt<double>("avg_secs"),
        .max_secs = row.get_opt<double>("max_secs"),
        .estimated = row.get_if_selected<bool>("estimated").value_or(false),
    };
}

void UsageRow::write_json(core::json::ObjectWriter& out) const {
    out.field("agent_id", agent_id)
        .field("agent", agent)
        .field("agent_cli", agent_cli)
        .field("agent_model", agent_model)
        .field("cli", cli)
        .field("model", model)
        .field("kind", kind)
        .field("runs", runs)
        .field("completed", completed)
        .field("failed", failed)
        .field("timed_out", timed_out)
        .field("cost_usd", cost_usd)
        .field("input_tokens", input_tokens)
        .field("cached_input_tokens", cached_input_tokens)
        .field("output_tokens", output_tokens)
        .field("avg_secs", avg_secs)
        .field("max_secs", max_secs)
        .field("estimated", estimated);
}

QuestCost QuestCost::from_row(const core::db::Row& row) {
    return QuestCost{
        .task_id = row.get<Uuid>("task_id"),
        .title = row.get<std::string>("title"),
        .status = row.get<std::string>("status"),
        .agent = row.get<std::string>("agent"),
        .runs = row.get<std::int64_t>("runs"),
        .failed = row.get<std::int64_t>("failed"),
        .cost_usd = row.get<double>("cost_usd"),
        .time_limit_secs = row.get_opt<std::int32_t>("time_limit_secs"),
    };
}

void QuestCost::write_json(core::json::ObjectWriter& out) const {
    out.field("task_id", task_id)
        .field("title", title)
        .field("status", status)
        .field("agent", agent)
        .field("runs", runs)
        .field("failed", failed)
        .field("cost_usd", cost_usd)
        .field("time_limit_secs", time_limit_secs);
}

FailureSample FailureSample::from_row(const core::db::Row& row) {
    return FailureSample{
        .agent = row.get<std::string>("agent"),
        .kind = row.get<std::string>("kind"),
        .status = row.get<std::string>("status"),
        .error = row.get_opt<std::string>("error"),
    };
}

void FailureGroup::write_json(core::json::ObjectWriter& out) const {
    out.field("agent", agent).field("kind", kind).field("cause", cause).field("count", count).field("example", example);
}

void UsageReport::write_json(core::json::ObjectWriter& out) const {
    out.field("days", days).field("rows", rows).field("quests", quests).field("failures", failures);
}

std::vector<FailureGroup> group_failures(std::vector<FailureSample> samples) {
    std::map<std::tuple<std::string, std::string, std::string>, FailureGroup> groups;
    for (auto& sample : samples) {
        std::string_view error = sample.error ? std::string_view(*sample.error) : std::string_view();
        auto cause = cause_of(sample, error);
        auto key = std::make_tuple(sample.agent, sample.kind, cause);
        auto it = groups.find(key);
        if (it != groups.end()) {
            ++it->second.count;
            continue;
        }
        groups.emplace(std::move(key), FailureGroup{.agent = sample.agent, .kind = sample.kind, .cause = cause,
                                                    .count = 1, .example = example_of(error)});
    }
    std::vector<FailureGroup> out;
    out.reserve(groups.size());
    for (auto& [key, group] : groups) out.push_back(std::move(group));
    std::ranges::stable_sort(out, [](const FailureGroup& a, const FailureGroup& b) { return a.count > b.count; });
    return out;
}

UsageRow estimate_unpriced(UsageRow row) {
    if (row.cost_usd > 0 || (row.cli != "codex" && row.cli != "cursor")) return row;
    auto rates = pricing::rates(row.model);
    if (!rates) return row;
    auto count = [](std::int64_t n) { return static_cast<double>(std::max<std::int64_t>(n, 0)); };
    double estimate = (rates->input * count(row.input_tokens) + rates->cached * count(row.cached_input_tokens) +
                       rates->output * count(row.output_tokens)) /
                      1'000'000;
    if (estimate > 0) {
        row.cost_usd = estimate;
        row.estimated = true;
    }
    return row;
}

std::string tokens(std::int64_t count) {
    if (count < 1000) return std::to_string(count);
    if (count < 1'000'000) return fmt::format("{:.0f}k", static_cast<double>(count) / 1000);
    return fmt::format("{:.1f}M", static_cast<double>(count) / 1'000'000);
}

namespace {

std::string run_time(const std::optional<double>& secs) {
    if (!secs) return "-";
    if (*secs >= 60) return fmt::format("{:.0f}m", *secs / 60);
    return fmt::format("{:.0f}s", *secs);
}

std::string cost_note(const std::vector<UsageRow>& rows) {
    std::vector<std::string> notes = {
        "Claude and omp report their own dollars, priced at API list prices: when Claude Code is signed in with a "
        "Claude plan, the plan is billed, not these dollars."};
    bool token_only = false, cursor = false;
    std::vector<std::string> unpriced;
    for (const auto& r : rows) {
        if (r.cli != "codex" && r.cli != "cursor") continue;
        token_only = true;
        cursor = cursor || r.cli == "cursor";
        if (r.cost_usd == 0 && r.input_tokens + r.output_tokens > 0) unpriced.push_back(r.model);
    }
    if (token_only)
        notes.emplace_back(
            "Cursor and Codex report only tokens, so their dollars are estimates at public API list prices, not the "
            "bill of a Cursor or ChatGPT plan, which spends plan quota instead; rows marked (est.) were estimated now "
            "for runs recorded before prices were known.");
    if (cursor) notes.emplace_back("Cursor chat turns in its fast warm mode report no tokens at all, so they add $0.");
    if (!unpriced.empty()) {
        std::ranges::sort(unpriced);
        unpriced.erase(std::unique(unpriced.begin(), unpriced.end()), unpriced.end());
        notes.push_back(fmt::format("No list price is known for {}, so those runs show $0; read their tokens instead.",
                                    fmt::join(unpriced, ", ")));
    }
    return fmt::format("{}", fmt::join(notes, " "));
}

}  // namespace

std::string render(const UsageReport& report) {
    if (report.rows.empty()) return fmt::format("No runs in the last {} days.", report.days);
    double cost = 0;
    std::int64_t runs = 0, bad = 0;
    using Key = std::tuple<std::string, std::string, std::string>;
    std::map<Key, std::vector<const UsageRow*>> groups;
    for (const auto& r : report.rows) {
        cost += r.cost_usd;
        runs += r.runs;
        bad += r.failed + r.timed_out;
        groups[Key{r.agent, r.agent_cli, r.agent_model}].push_back(&r);
    }
    std::string out = fmt::format("Last {} days: ${:.2f} over {} runs, {} failed or timed out. {}\n", report.days, cost,
                                  runs, bad, cost_note(report.rows));
    out += "\nPer agent (kind, cli/model: runs ok/failed/timed out, cost, tokens in/cached/out, avg and max run time):\n";
    std::vector<std::pair<double, const std::pair<const Key, std::vector<const UsageRow*>>*>> order;
    for (const auto& g : groups) {
        double sum = 0;
        for (const auto* r : g.second) sum += r->cost_usd;
        order.emplace_back(sum, &g);
    }
    // Costliest first; equal sums keep the order of their keys.
    std::ranges::stable_sort(order, [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) > 0; });
    for (const auto& [sum, group] : order) {
        const auto& [agent, cli, model] = group->first;
        out += fmt::format("- {} (now {}/{}): ${:.2f}, {:.0f}% of spend\n", agent, cli, model, sum,
                           cost > 0 ? sum / cost * 100 : 0.0);
        for (const auto* r : group->second)
            out += fmt::format("    {} {}/{}: {} runs {}/{}/{}, ${:.2f}{}, {}/{}/{}, avg {} max {}\n", r->kind, r->cli,
                               r->model, r->runs, r->completed, r->failed, r->timed_out, r->cost_usd,
                               r->estimated ? " (est.)" : "", tokens(r->input_tokens), tokens(r->cached_input_tokens),
                               tokens(r->output_tokens), run_time(r->avg_secs), run_time(r->max_secs));
    }
    if (!report.quests.empty()) {
        out += "\nCostliest quests:\n";
        for (const auto& q : report.quests)
            out += fmt::format("- {} {} ({}, {}): ${:.2f} over {} runs, {} failed{}\n",
                               core::to_string(q.task_id).substr(0, 8), core::text::first_chars(q.title, 70), q.agent,
                               q.status, q.cost_usd, q.runs, q.failed,
                               q.time_limit_secs ? fmt::format(", limit {}m", *q.time_limit_secs / 60) : std::string());
    }
    if (!report.failures.empty()) {
        out += "\nFailures by cause (time_limit = run hit its time limit; raise it with set_time_limit or "
               "time_limit_minutes):\n";
        for (std::size_t i = 0; i < report.failures.size() && i < 15; ++i) {
            const auto& f = report.failures[i];
            out += fmt::format("- {} {} {} x{}: {}\n", f.agent, f.kind, f.cause, f.count, f.example);
        }
    }
    return out;
}

}  // namespace nubo::usage
