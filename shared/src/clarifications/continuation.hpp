#pragma once
// Readers of the inbox items that carry a person's answer to a clarifying question on to the work
// it is about: a bound continuation (a quest assignment that resumes the quest) or an unbound
// hand-off (an owner message not yet tied to a quest).
#include "core/uuid.hpp"
#include "shared/src/inbox/inbox.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace nubo::clarifications {

// The quest of a clarification request or origin: its "task_id" when that is a UUID text.
std::optional<Uuid> main_clarification_task(const nlohmann::json& request);

struct Handoff {
    std::optional<std::string> request;
    std::string question;
    std::string answer;
};
// The payload's clarification_handoff when its question and answer (and request, when given) are texts.
std::optional<Handoff> clarification_handoff(const nlohmann::json& payload);

// A bound continuation's facts: the quest's status when the answer came, the answered card, the
// quest, and whether the answer resumes a quest that is no longer open.
struct ContinuationMeta {
    std::string status;
    Uuid card{};
    Uuid task_id{};
    bool resume = false;
    bool operator==(const ContinuationMeta&) const = default;
};
std::optional<ContinuationMeta> clarification_continuation_meta(const nlohmann::json& payload);

// The note that the answer stays private and outward updates go to the original channel thread;
// none without a readable clarification_channel.
std::optional<std::string> clarification_channel_handoff(const nlohmann::json& payload);

// An owner message with a hand-off that is not yet bound to a quest.
bool clarification_continuation_unbound(const inbox::InboxItem& item);
// The brief the continuation gives the next run (the exchange with its resources, or the stored
// brief); none when the item carries no continuation.
std::optional<std::string> clarification_continuation_brief(const inbox::InboxItem& item);

}  // namespace nubo::clarifications
