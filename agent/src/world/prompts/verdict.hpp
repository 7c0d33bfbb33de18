#pragma once
// The verdict block of a reviewer ("approve" or "changes", with findings) or of a judge ("pick",
// with the winning attempt), and what the system decides from them.
#include "core/json/reader.hpp"
#include "shared/src/quests/task.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::prompts {

struct Verdict {
    std::string verdict{};  // "approve", "changes" or "pick", as written
    std::vector<nlohmann::json> findings{};

    static Verdict read_json(core::json::Reader& r);
    // "changes" with at least one blocking finding.
    bool wants_fix() const;
    bool operator==(const Verdict&) const = default;
};

std::optional<Verdict> parse_verdict(std::string_view output);
// Only a review's verdict: "approve" or "changes".
std::optional<Verdict> readable_verdict(std::string_view output);
// Every finding blocks unless its severity is "low".
bool blocking_finding(const nlohmann::json& finding);
// A stored review value that asks for changes with a blocking finding.
bool requests_changes(const std::optional<nlohmann::json>& review);
// The prompt of a fix round after a review.
std::string review_fix(const quests::AgentTask& task, std::string_view folder, std::string_view findings,
                       std::int32_t round);
// The review value stored when the reviewer ended without a verdict.
nlohmann::json no_verdict(std::string summary);
// The judge's winner, when it is one of the candidates.
std::optional<std::int16_t> parse_pick(std::string_view output, const std::vector<std::int16_t>& candidates);

// The repository line of a quest prompt: the repository, or how to work without one.
std::string repository_text(const quests::AgentTask& task);

}  // namespace nubo::prompts
