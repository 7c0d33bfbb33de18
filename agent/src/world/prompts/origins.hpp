#pragma once
// Which request a clarifying question of a turn is about (a quest, an owner's message, a channel
// mention, the onboarding goal), the references by which the agent names those requests, and the
// preview of an answered clarification.
#include "agent/src/world/prompts/actions.hpp"
#include "core/uuid.hpp"
#include "shared/src/quests/task.hpp"
#include "shared/src/inbox/inbox.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::prompts {

// The request the question is about: the one candidate of the turn, or the one named by `source`.
std::optional<nlohmann::json> clarification_origin(const std::vector<inbox::InboxItem>& items,
                                                   const std::vector<quests::AgentTask>& quests,
                                                   std::optional<std::string_view> source);
// "msg:ch42" or "msg:3f2a91c0", from the payload's message_id.
std::optional<std::string> clarification_source(const inbox::InboxItem& item);
// The quests that the turn's clarification questions concern, each once, in order.
std::vector<Uuid> clarification_targets(const std::vector<Action>& actions, const std::vector<inbox::InboxItem>& items,
                                        const std::vector<quests::AgentTask>& quests);
// The continuation's brief, cut to 12000 characters.
std::optional<std::string> clarification_continuation_preview(const inbox::InboxItem& item);

}  // namespace nubo::prompts
