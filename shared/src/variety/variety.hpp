#pragma once
// The back-end and model for someone other than the agent itself (a crew helper, a reviewer or
// judge, a starter team seat): a pinned choice when a person made one, else variety, a CLI other
// than the agent's own on its strongest model.
#include "shared/src/quests/reviewer_choice.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/starter_team/models.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::agents {
struct WorldAgent;
}
namespace nubo::runs {
struct AgentSession;
}

namespace nubo::variety {

struct Pick {
    std::string cli;
    std::string model;

    quests::ReviewerChoice choice() const { return quests::ReviewerChoice{cli, model}; }
    bool operator==(const Pick&) const = default;
};

// Pinned choices in order of precedence: the quest's or part's, the agent's, the owner's rule.
struct Pins {
    std::optional<quests::ReviewerChoice> first;
    std::optional<quests::ReviewerChoice> second;
    std::optional<quests::ReviewerChoice> rule;

    static Pins rule_only(quests::ReviewerChoice choice) { return Pins{std::nullopt, std::nullopt, std::move(choice)}; }
};

// A reviewer must differ from the agent when it can; crew helpers and seats rotate.
enum class PickFor { crew, reviewer, seat };

// {"cli", "model"}
nlohmann::json to_value(const Pick& pick);
nlohmann::json to_value(const std::vector<Pick>& picks);

// The stored per-slot choice at `index` of an array, none when absent or not a valid choice.
std::optional<quests::ReviewerChoice> stated(const std::optional<nlohmann::json>& value, std::size_t index);

Pick pick(PickFor use, std::size_t index, const Pins& pins, const Pick& own,
          const std::vector<starter_team::CliModels>& available);

// A world rule's pinned model: null, {} or an object without a model clears the pin (none); an
// object with a model pins it; the error is the sentence for the person.
std::expected<std::optional<quests::ReviewerChoice>, std::string> rule_model(const nlohmann::json& value);

// The coding-agent programs, with their models, installed and signed in on the owner's device
// (the agent's own pick included); none without an owner or a device, or for a device the owner
// does not have.
Result<std::vector<starter_team::CliModels>> signed_in_clis_in(core::db::Session& s, const std::optional<Uuid>& owner,
                                                               const std::optional<Uuid>& device, const Pick& pick);

// The back-ends signed in on the owner's devices, for an agent of the organisation: none without
// an owner or an organisation.
Result<std::vector<starter_team::CliModels>> org_clis_in(core::db::Session& s, const std::optional<Uuid>& owner,
                                                         const std::optional<Uuid>& org, const Pick& pick);

// The model pinned by the person's first enabled world rule that pins one (personal rules of the
// organisation, or of any when none is given); none without a person.
Result<std::optional<quests::ReviewerChoice>> rule_model_pin_in(core::db::Session& s, const std::optional<Uuid>& person,
                                                                const std::optional<Uuid>& org);

inline constexpr std::size_t kCrewSlots = 4;
// The back-end and model each of the four crew slots of the agent's quests would get by default.
Result<std::vector<Pick>> crew_preview_in(core::db::Session& s, const Uuid& agent);

// The reviewer of a session of the agent: the session's reviewer setting, else the agent's, else the
// model its owner's rules pin, else a back-end other than the session's among those signed in on the
// agent's device (its strongest model); none when nothing is set and the device offers no other.
Result<std::optional<Pick>> reviewer_for_in(core::db::Session& s, const agents::WorldAgent& agent,
                                            const runs::AgentSession& session);

}  // namespace nubo::variety
