#pragma once
// How full an agent's main conversation is, whether it can be compacted, and the agent's automatic
// context setting: the answer of the context routes and the payload of "agent.context".
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::context {

struct ContextView {
    Uuid agent_id{};
    std::optional<Uuid> session_id{};  // the main session; none when it has none
    std::int64_t used_tokens = 0;
    std::optional<std::int64_t> max_tokens{};  // the window of `cli` and `model`, when known
    std::string model{};
    std::string cli{};
    std::optional<Timestamp> updated_at{};
    bool compact_supported = false;
    std::optional<std::string> compact_unsupported_reason{};
    std::optional<std::string> pending{};  // "compact" or "reset" while one waits or runs
    std::optional<std::int64_t> auto_context_tokens{};
    std::string auto_context_action{};  // "compact" or "reset"

    // Why compaction is not offered: the back-end cannot compact, else the main session has not
    // started (no session, or no CLI session yet); none when it is offered.
    static std::optional<std::string_view> unsupported_reason(std::string_view cli, bool session_started);

    // All twelve keys, in this order, absent values as null.
    void write_json(core::json::ObjectWriter& w) const;
};

}  // namespace nubo::context
