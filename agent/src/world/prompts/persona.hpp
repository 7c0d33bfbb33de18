#pragma once
// The standing texts in front of an agent's model for a whole conversation: its system prompt,
// its person's rules and approved actions, its teams, and the system prompt of a quick chat.
#include "core/uuid.hpp"
#include "shared/src/rules/world_rule.hpp"
#include "shared/src/teams/team.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::prompts {

// What the texts read of an agent's profile, as plain values.
struct Profile {
    std::string name{};
    std::string cli{};  // the back-end
    std::string model{};
    std::vector<std::string> tags{};
    std::vector<std::string> revoked_powers{};
    std::optional<std::string> system_prompt_addendum{};
    std::optional<std::string> persona{};
    std::optional<nlohmann::json> reviewer{};  // the standing reviewer choice
    bool is_main = false;
};

// The system prompt.
std::string persona(const Profile& agent, std::string_view owner);
// The rules of `scope` ("talk" or "work") and the approved actions; empty when there are none.
std::string rules(const std::vector<rules::WorldRule>& rules, std::string_view scope, std::string_view owner);
// "Your teams:" and a paragraph per team; empty without teams.
std::string teams(const std::vector<teams::TeamContext>& teams, const Uuid& agent_id, std::string_view scope);
// The system prompt of a quick chat (or of a reply in a thread of the agent's chat).
std::string quick_system(const Profile& agent, std::string_view owner, bool in_thread, std::string_view rules_text);

}  // namespace nubo::prompts
