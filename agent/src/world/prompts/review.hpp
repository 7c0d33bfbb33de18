#pragma once
// The prompts of a quest's reviewer and of the judge of its attempts, the filling of quest prompt
// templates, the plan block of a planning run, and whether a run's output still lacks the block
// its kind requires.
#include "agent/src/world/prompts/report.hpp"
#include "shared/src/quests/task.hpp"
#include "shared/src/runs/sessions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::prompts {

// One best-of attempt as the judge sees it.
struct AttemptBrief {
    std::string dir{};    // relative to where the judge starts
    std::string label{};  // back-end and model
    std::optional<Report> report{};
    std::int16_t number = 1;
};

std::string review(const quests::AgentTask& task, std::string_view base_branch);
// The author's reported checks for the reviewer to assess, or the note that there are none.
std::string executor_checks(std::optional<std::string_view> output);
std::string compare(const quests::AgentTask& task, std::string_view base_branch, const std::vector<AttemptBrief>& attempts);
// The template with {title}, {description}, {working_dir} and {repo_line} filled.
std::string task_from(std::string_view prompt_template, const quests::AgentTask& task, std::string_view working_dir);
// The plan block as display text, or the output's own text without one.
std::string plan_text(std::string_view output);
// A plan block with a summary or at least one step.
bool has_plan(std::string_view output);
// The output still lacks what the run kind ("task", "followup", "review") requires.
bool contract_open(std::string_view kind, const runs::AgentSession& session, std::string_view output);

}  // namespace nubo::prompts
