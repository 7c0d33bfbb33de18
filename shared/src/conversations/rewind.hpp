#pragma once
// Taking a person's conversation with an agent back to one of their own messages: that message
// and everything after it in their thread go, the inbox work they caused goes, and when the
// message was already answered in the current main session, the session records how its back-end
// must be wound back before the next turn.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::conversations {

inline constexpr std::string_view kAnsweredByEarlierMind =
    "That message was answered by an earlier mind of this agent, so it cannot be rewound";

struct RewindOutcome {
    enum class Kind { rewound, not_found, busy, refused };
    Kind kind = Kind::not_found;
    std::vector<Uuid> deleted{};  // rewound: in the order the database gave them
    std::string refusal{};        // refused: the sentence for the person
};

// A session's stored rewind as the next turn acts on it: the back-end conversation to branch and
// where (a checkpoint, or the prompt of the turn to drop).
struct Rewind {
    std::string cli_session{};  // the stored "from"
    std::string at{};           // "at" when it is text, else "drop"

    enum class Stored { nothing, unusable };
    // Nothing stored; stored but unusable (not an object, no text "from", neither "at" nor "drop"
    // text); or the rewind.
    static std::variant<Stored, Rewind> from(const std::optional<nlohmann::json>& stored);

    bool operator==(const Rewind&) const = default;
};

// One transaction of the caller's. Not found: no such agent, or the message is not `person`'s own
// message to it. Busy: a worker holds the agent's inbox, or its main session has a queued or
// running run. Refused: the message was taken into a turn of an earlier main session. Only a
// rewind writes, and appends messages.rewound {message_id, deleted} with it.
Result<RewindOutcome> rewind_to_message_in(core::db::Session& s, const Uuid& agent, const Uuid& message,
                                           const Uuid& person);

}  // namespace nubo::conversations
