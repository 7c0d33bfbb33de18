#pragma once
// Which coding-agent program and model do a piece of work (a review, an attempt, a crew seat): read
// leniently from what is stored, validated when typed, written in one form.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::quests {

struct ReviewerChoice {
    std::optional<std::string> cli{};  // "claude", "codex", "cursor", "opencode" or "omp"
    std::string model{};               // trimmed, not empty, a model name the back-ends can be given

    // The error is the sentence for whoever typed the choice.
    static std::expected<ReviewerChoice, std::string> make(std::optional<std::string_view> cli, std::string_view model);
    // An object {"model", "cli"?} or a pair [cli, model]; anything else, or a refused choice, is none.
    static std::optional<ReviewerChoice> from_value(const nlohmann::json& value);
    nlohmann::json to_value() const;
    // "codex gpt-5", or the model alone.
    std::string label() const;

    bool operator==(const ReviewerChoice&) const = default;
};

// A quest's run-time limit in seconds: WORLD_TASK_TIMEOUT_SECS when it is a whole number above
// zero (32 bits), else 3600.
std::int32_t default_task_timeout_secs();

}  // namespace nubo::quests
