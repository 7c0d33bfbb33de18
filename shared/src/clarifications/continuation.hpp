#pragma once
// Readers of the inbox items that carry a person's answer to a clarifying question on to the work
// it is about: a bound continuation (a quest assignment that resumes the quest) or an unbound
// hand-off (an owner message not yet tied to a quest).
#include "core/uuid.hpp"
#include "shared/src/inbox/inbox.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::clarifications {

// Readers of a main-chat request's "clarify_request" object.
// The quest the request is about: its "task_id" when that is a UUID text.
std::optional<Uuid> main_clarification_task(const nlohmann::json& request);
// The quest it names only as context ("context_task_id").
std::optional<Uuid> main_clarification_context_task(const nlohmann::json& request);
// The inbox item the agent was answering when it asked ("source_inbox_id").
std::optional<std::int64_t> main_clarification_source(const nlohmann::json& request);
// Whether the answer resumes the quest even when it is no longer open; false when absent.
bool main_clarification_resumes(const nlohmann::json& request);
// Whether a quest in `status`, assigned to `assigned`, still takes the answer of `agent`: only
// while it is the agent's, and open (todo, planning, in_progress) or, with resume, not cancelled.
bool main_clarification_open(std::string_view status, const std::optional<Uuid>& assigned, const Uuid& agent,
                             bool resume);

// Where in a channel a request came from: the owner's message and the root of its thread.
struct ChannelRoute {
    Uuid channel_id{};
    std::int64_t message_id = 0;
    std::int64_t root_id = 0;
    bool operator==(const ChannelRoute&) const = default;
};
// A "clarification_channel" object with a UUID channel and positive message and root ids.
std::optional<ChannelRoute> clarification_channel_route(const nlohmann::json& channel);
// The route of a channel-mention payload: its message, and the thread root it replies to (or
// itself when it replies to nothing).
std::optional<ChannelRoute> clarification_channel_from_mention(const nlohmann::json& payload);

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
// The answered card or request ("clarification_continuation").
std::optional<Uuid> clarification_continuation_card(const nlohmann::json& payload);
// The quest of a bound continuation.
std::optional<Uuid> clarification_continuation_task(const inbox::InboxItem& item);

// The note that the answer stays private and outward updates go to the original channel thread;
// none without a readable clarification_channel.
std::optional<std::string> clarification_channel_handoff(const nlohmann::json& payload);

// An owner message with a hand-off that is not yet bound to a quest.
bool clarification_continuation_unbound(const inbox::InboxItem& item);

// A candidate inbox row as locked for a comparison with a claimed item.
struct CandidateRow {
    Uuid agent_id{};
    std::string kind;
    std::string status;
    nlohmann::json payload;
};
// Whether the candidate row is still the claimed bound continuation, live, for a quest that is
// still in the status it had at the answer and still takes it.
bool clarification_continuation_matches(const inbox::InboxItem& item, std::string_view status,
                                        const std::optional<Uuid>& assigned, const CandidateRow& row);
// Whether the candidate row is still the claimed unbound hand-off, live.
bool clarification_continuation_unbound_matches(const inbox::InboxItem& item, const CandidateRow& row);
// The brief the continuation gives the next run (the exchange with its resources, or the stored
// brief); none when the item carries no continuation.
std::optional<std::string> clarification_continuation_brief(const inbox::InboxItem& item);

}  // namespace nubo::clarifications
