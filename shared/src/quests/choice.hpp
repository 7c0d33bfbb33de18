#pragma once
// The quest options a person or an agent asks for, as given: nothing here is validated yet.
#include "core/json/reader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::quests {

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

    // The option keys of an object (null reads as absent; other keys are not looked at); a listed
    // key of another JSON type fails the read.
    static QuestChoice read_json(core::json::Reader& r);

    bool operator==(const QuestChoice&) const = default;
};

}  // namespace nubo::quests
