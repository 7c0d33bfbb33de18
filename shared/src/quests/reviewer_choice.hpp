#pragma once
// Which coding-agent program and model do a piece of work: a quest's reviewer, an agent's
// standing reviewer, crew and attempt variants. What people type is checked strictly; what is
// stored is read back leniently, so that a bad stored setting behaves like no setting.
#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::quests {

struct ReviewerChoice {
    std::optional<std::string> cli;  // one of the back-end names, lower case
    std::string model;               // trimmed, a model name the back-ends can be given

    // Trims both; a blank program counts as none. Refuses "a reviewer needs a model", "model
    // names cannot start with a dash", a model name that is not valid, and "unknown reviewer CLI
    // {}; use one of {}".
    static std::expected<ReviewerChoice, std::string> make(std::optional<std::string_view> cli, std::string_view model);
    // An object {"model", "cli"?} or an array [cli or null, model]; anything else, or a value that
    // make refuses, gives none.
    static std::optional<ReviewerChoice> from_value(const nlohmann::json& value);
    // {"cli"?, "model"}.
    nlohmann::json to_value() const;
    // "codex gpt-5", or the model alone.
    std::string label() const;

    bool operator==(const ReviewerChoice&) const = default;
};

}  // namespace nubo::quests
