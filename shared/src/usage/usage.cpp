#include "shared/src/usage/usage.hpp"

#include "core/db/row.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/cli_errors/cli_errors.hpp"
#include "shared/src/pricing/pricing.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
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

}  // namespace nubo::usage
