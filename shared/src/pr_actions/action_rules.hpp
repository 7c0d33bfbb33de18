#pragma once
// Whether a pull-request action may touch a pull request, and the texts that tell people and
// agents what an action schedule is doing and how it ended. Pure functions over the records, a
// schedules row and texts; the problem texts are the sentences people and agents read.
#include "shared/src/pr_actions/pr_actions.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::schedules {
struct AgentSchedule;
}

namespace nubo::pr_actions {

// 40 hexadecimal digits, in either case.
bool full_sha(std::string_view sha);

// Why the action may not touch the pull request at all: not pinned to a full head, the quest
// cancelled, no allow rule for the repository, or not the quest's own pull request.
std::optional<std::string> ownership_problem(const ActionSpec& spec, const Facts& facts);
// Why a merge may not run now: the reviewed and published head, the review and the local checks.
std::optional<std::string> merge_record_problem(const ActionSpec& spec, const Facts& facts);
// Why a fired schedule must not act: the quest was cancelled, another event came first, or the
// awaited event never came. `awaited` is the schedule's on_event, `fired` the event that fired it.
std::optional<std::string> trigger_problem(const std::optional<std::string>& awaited,
                                           const std::optional<nlohmann::json>& fired);

// The review a verdict word stands for; no verdict for none or an unknown word.
Review review_from_verdict(const std::optional<std::string>& verdict);
// The local checks of a report's checks array.
Checks checks_on_record(const std::vector<nlohmann::json>& checks);

// One short text for a list of schedules: "running now", "paused", "waits for ...", "runs at ...",
// or how the action ended.
std::string schedule_state(const schedules::AgentSchedule& schedule, Timestamp now);
// One line for people and agents on how the action ended.
std::string outcome_line(const ActionSpec& spec, const Outcome& outcome);
// The first character in its small form (all of it when that is several characters).
std::string lower_first(std::string_view text);
// The quest's pull-request address, when this outcome is a merge of exactly that pull request.
std::optional<std::string> merged_pr_url(const ActionSpec& spec, const Outcome& outcome,
                                         const std::optional<std::string>& pr_url);
// An allow rule's repositories as owner/repo: pasted links and trailing slashes stripped, blanks
// dropped, repeats (ignoring ASCII case) dropped, at most kMaxRuleRepos; the refusal's sentence
// otherwise.
inline constexpr std::size_t kMaxRuleRepos = 20;
std::expected<std::vector<std::string>, std::string> clean_repos(const std::vector<std::string>& entries);

}  // namespace nubo::pr_actions
