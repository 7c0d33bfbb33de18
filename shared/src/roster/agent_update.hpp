#pragma once
// The partial change of an agent's profile: the body of the agent update, also built in code.
// An absent field leaves its part alone; for the fields that can be cleared, an explicit null
// clears and an absent key keeps.
#include "core/error.hpp"
#include "core/json/reader.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agents.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::roster {

struct AgentUpdate {
    std::optional<std::string> handle{};  // the caller renames
    std::optional<std::string> name{};
    std::optional<std::string> persona{};
    std::optional<std::string> cli{};
    std::optional<std::string> model{};
    std::optional<std::string> avatar_emoji{};
    std::optional<nlohmann::json> look{};
    std::optional<nlohmann::json> gear{};
    std::optional<std::string> visibility{};
    std::optional<std::vector<std::string>> tags{};
    std::optional<std::string> expertise{};
    std::optional<std::vector<std::string>> revoked_powers{};
    std::optional<std::string> approval_mode{};
    core::json::Field<nlohmann::json> reviewer{};
    std::optional<bool> paused{};    // the caller pauses or resumes
    std::optional<bool> archived{};  // the caller archives or restores
    core::json::Field<nlohmann::json> delete_after_days{};  // the caller sets the archive's timer
    core::json::Field<nlohmann::json> daily_budget_usd{};
    core::json::Field<nlohmann::json> daily_token_budget{};
    std::optional<std::string> quest_context{};
    std::optional<std::string> asking{};
    std::optional<std::vector<nlohmann::json>> crew_variants{};

    // Strict: a key given twice, a value of the wrong type or trailing text is refused; keys not
    // listed are skipped.
    static AgentUpdate read_json(core::json::Reader& r);

    // The budgets callers accept: absent, null, or a number from 0 to 100,000 dollars and from 0
    // to 10,000,000,000 tokens.
    bool budget_valid() const;
};

// Writes the eighteen profile fields of the update and gives the agent as it now is; none when no
// agent has that id. Blank texts, a model name that could pass as an option, and settings that do
// not read leave their column alone; updated_at moves on every call that finds the agent. A new
// visibility waits for the organisation's membership changes.
Result<std::optional<agents::WorldAgent>> update_agent_in(core::db::Session& s, const Uuid& agent,
                                                         const AgentUpdate& update);

}  // namespace nubo::roster
