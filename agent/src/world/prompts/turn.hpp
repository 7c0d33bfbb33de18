#pragma once
// A turn of an agent's main conversation: the message made of its inbox items, the instructions
// re-sent when they changed, the memory hand-off, when the conversation must be compacted, the
// follow-up suggestions of a reply, and the notes about newly launched features.
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/features/features.hpp"
#include "shared/src/quests/task.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/inbox/inbox.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::prompts {

// One block per item (GitHub and bursts of Slack notifications as one digest each), joined with
// blank lines.
std::string turn(const std::vector<inbox::InboxItem>& items, const std::vector<quests::AgentTask>& quests);
// The meta with up to three distinct, short "next" suggestions of a reply.
nlohmann::json with_next(nlohmann::json meta, const std::vector<std::string>& next);
// The persona and rules again when they changed since they were last sent in this conversation.
std::optional<std::string> instructions_update(context::SentContext& sent, bool full_resend, std::string_view persona,
                                               std::string_view rules);
// The prompt with the passive memory of a previous session in front, when there is one to carry.
std::string prepend_memory_handoff(std::string prompt, const std::optional<std::string>& handoff, bool enabled);

struct CompactionDue {
    bool due = false;
    std::optional<std::int64_t> limit;
};
CompactionDue compaction_due(std::string_view cli, std::string_view model, std::int64_t context_tokens);

// The bodies of the newest messages that the owner's agents delivered to the owner.
Result<std::vector<std::string>> recent_delivered_bodies_in(core::db::Session& s, const Uuid& owner,
                                                            const std::optional<Uuid>& org);
// The feature launches the agent's person was already shown; empty on any failure.
core::Task<std::vector<std::string>> recent_feature_exposures(const world::WorldStore& store,
                                                              const agents::WorldAgent& agent);

std::string main_feature_launch(const std::vector<inbox::InboxItem>& items, const std::vector<std::string>& exposures,
                                std::string_view owner);
std::string quest_feature_launch(const quests::AgentTask& quest, const std::vector<std::string>& exposures,
                                 std::string_view owner);
// 0 for the main conversation, 1 for quests.
bool feature_launch_active(int surface);
std::string quest_feature_map(std::string_view owner);

}  // namespace nubo::prompts
