#pragma once
// A person's first conversation with their main agent: where it stands, kept as JSON in their
// users row until their onboarding has finished.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::onboarding {

// What the conversation waits for.
enum class Step : std::uint8_t { tools, cli, model, name, persona, scan, starter, goal };
// "tools", "cli", "model", "name", "persona", "scan", "starter", "goal".
std::string_view step_name(Step step);

struct Onboarding {
    Step step = Step::tools;
    Uuid agent_id{};  // the main agent that holds the conversation
    std::optional<std::string> cli;
    std::vector<std::string> changed;  // settings of the main agent it changed, such as "name"
    std::optional<std::string> goal;

    // "step", "agent_id", "cli", "changed", "goal", in that order; null for an absent text.
    void write_json(core::json::ObjectWriter& w) const;
};

// Stores the state while the person's onboarding has not finished; afterwards, and for an
// unknown person, nothing changes and the call succeeds.
Result<void> set_onboarding_in(core::db::Session& s, const Uuid& user, const Onboarding& state);
// The person exists and has not finished onboarding.
Result<bool> onboarding_pending_in(core::db::Session& s, const Uuid& user);

}  // namespace nubo::onboarding
