#pragma once
// The quest options a person or an agent asks for (QuestChoice, nothing validated yet) and the
// same after validation (ValidChoice); an absent field keeps the stored value.
#include "core/json/reader.hpp"
#include "shared/src/quests/reviewer_choice.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::quests {

// The most best-of attempts a quest runs.
inline constexpr std::int64_t kMaxAttempts = 3;

struct ValidChoice {
    std::optional<std::vector<ReviewerChoice>> attempt_variants{};  // may be an empty list
    std::optional<std::string> pace{};                              // "normal", "quick" or "urgent"
    std::optional<std::string> context{};                           // "lean", "auto" or "full"
    std::optional<std::string> asking{};                            // "off", "ask_agent" or "crew"
    std::optional<nlohmann::json> crew_variants{};
    std::optional<std::int16_t> attempts{};   // 1 to 3
    std::optional<std::int16_t> crew_size{};  // 2 to 4
    std::optional<bool> plan_first{};
    std::optional<bool> ci_feedback{};

    bool is_empty() const;
    bool operator==(const ValidChoice&) const = default;
};

struct QuestChoice {
    std::optional<bool> plan_first{};
    std::optional<std::int64_t> attempts{};
    std::optional<std::vector<nlohmann::json>> attempt_variants{};
    std::optional<bool> ci_feedback{};
    std::optional<std::string> pace{};
    std::optional<std::string> context{};
    std::optional<std::string> asking{};
    std::optional<std::int64_t> crew_size{};
    std::optional<std::vector<nlohmann::json>> crew_variants{};
    std::optional<nlohmann::json> executor{};

    // The option keys of a request body, flattened among its other keys (null reads as absent;
    // other keys are not looked at); a listed key of another JSON type fails the read.
    static QuestChoice read_json(core::json::Reader& r);
    // An agent's tool arguments or the quest update body, leniently: "2" reads as 2 attempts.
    // The error is the sentence for whoever wrote them.
    static std::expected<QuestChoice, std::string> from_args(const nlohmann::json& args);

    // Checks and normalises every field; the first refusal, as a sentence, ends it.
    std::expected<ValidChoice, std::string> validate() const;

    bool operator==(const QuestChoice&) const = default;
};

// Trimmed and lower-cased: "normal", "quick" or "urgent".
std::expected<std::string, std::string> parse_pace(std::string_view text);

inline constexpr std::string_view kPlanOrAttempts =
    "plan_first and several attempts cannot be combined on one quest yet; pick one";
inline constexpr std::string_view kQuickAlone =
    "a quick quest runs once without a plan; drop plan_first and attempts, or use pace normal";

}  // namespace nubo::quests
