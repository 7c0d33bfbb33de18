#pragma once
// What a finished run's output and report come to: a quick chat's visible answer, a review's
// stored value, whether a device isolates quest-room answers, and what a follow-up proves about
// its quest's pull request.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nubo::runners {
struct RunnerCompletion;
}

namespace nubo::runner_server {

// The prose without the actions block, dashes made plain; "Done." when nothing is left.
std::string quick_answer(std::string_view output);
// The verdict with its findings and the output's last 800 characters as the summary, a judge's
// pick, or the no-verdict value.
nlohmann::json review_value(std::string_view output);
// Only the JSON boolean true under "room_answer_isolation" counts.
bool isolates_room_answers(const nlohmann::json& capabilities);

struct PrUnchanged {
    bool operator==(const PrUnchanged&) const = default;
};
// A verified pull-request address, "unchanged", or nothing proven.
using FollowupSync = std::variant<std::monostate, PrUnchanged, std::string>;
FollowupSync verified_followup_sync(const runners::RunnerCompletion& completion,
                                    const std::optional<std::string>& quest_pr_url,
                                    const std::optional<std::string>& quest_repo);

}  // namespace nubo::runner_server
