#pragma once
// What a turn asks of the agent's person: a question with its choices, drafts to approve, or a
// clarification request tied to a quest or a message.
#include "agent/src/world/prompts/actions.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace nubo::runner_server {

// The answer to a clarification whose quest or message moved on before it could be posted.
inline constexpr std::string_view kNotAttachedReply =
    "I could not attach that question because the request changed. Please send the request again.";

struct AttentionAsk {
    std::string text{};
    std::vector<std::string> choices{};
    std::vector<prompts::Draft> drafts{};
    std::optional<nlohmann::json> clarify_request{};
    std::optional<Uuid> thread_user{};
    std::optional<Uuid> reply_root{};
};

}  // namespace nubo::runner_server
