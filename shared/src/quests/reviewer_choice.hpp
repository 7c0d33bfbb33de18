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
    // The same from stored JSON text, read strictly: a key given twice gives none.
    static std::optional<ReviewerChoice> from_text(std::string_view text);
    nlohmann::json to_value() const;
    // "codex gpt-5", or the model alone.
    std::string label() const;

    bool operator==(const ReviewerChoice&) const = default;
};

}  // namespace nubo::quests
