#pragma once
// The report a task session ends with: read from the three forms agents write it in, stored as
// JSON and read back, made up when an agent wrote none, and asked which pull request it names,
// which milestones it ticks and which outputs it lists.
#include "core/json/reader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nubo::prompts {

// One of a quest's milestones: by its position (from 1) or by its title.
struct MilestoneRef {
    std::variant<std::int32_t, std::string> ref{};

    static std::optional<MilestoneRef> from_value(const nlohmann::json& value);
    nlohmann::json to_value() const;
    bool operator==(const MilestoneRef&) const = default;
};

struct Report {
    std::optional<std::string> status{};  // "done" or "blocked" as the prompts ask; whatever the agent wrote
    bool proceed_without_plan = false;
    std::optional<std::string> summary{};
    std::vector<std::string> decisions{};
    std::vector<std::string> followups{};
    std::optional<std::string> pr_title{};
    std::optional<std::string> pr_body{};
    std::optional<std::string> pr_url{};
    std::optional<std::string> commit_message{};
    std::vector<MilestoneRef> milestones_done{};
    std::vector<nlohmann::json> checks{};
    std::vector<nlohmann::json> review_comments{};
    std::optional<std::string> findings{};
    std::vector<std::string> repo_notes{};
    bool synthesized = false;  // made up by synthesize

    static Report read_json(core::json::Reader& r);
    // The stored form: compact JSON, keys in field order, the optional ones only when set.
    std::string to_json() const;

    std::vector<std::string> milestone_titles() const;
    std::vector<std::int32_t> milestone_positions() const;
    // The pull request of "owner/name" that pr_url names: its address and number.
    std::optional<std::pair<std::string, std::int32_t>> reported_pr(std::string_view repo) const;
    // The blocked report of an agent that ended without one, from its last message.
    static Report synthesize(std::string_view last_message, std::optional<std::string_view> worktree_note);

    bool operator==(const Report&) const = default;
};

std::optional<Report> parse_report(std::string_view output);
// Every JSON object gives a report: list fields given as one value are wrapped, members of the
// wrong type are dropped.
std::optional<Report> report_from_value(const nlohmann::json& value);
// The looser forms must carry a status.
std::optional<Report> report_from_fields(nlohmann::json value);
std::optional<Report> stored_report(std::optional<std::string_view> text);
std::vector<MilestoneRef> lenient_milestones(const nlohmann::json& value);
// At most 8 things the person can open that the report object lists under "outputs".
std::vector<std::string> report_outputs(const nlohmann::json& value);

// A text read as JSON, or failing that as YAML; none when it is neither.
std::optional<nlohmann::json> json_or_yaml(std::string_view text);

}  // namespace nubo::prompts
