#pragma once
// Picking one of a person's own agents by a short reference (to staff a character of the town, or
// as a practice coach), and two small reads on kit items: who installed one, and a free name for
// a new one.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agents.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::roster {

// The owner's agent (any organisation, archived ones too) whose id begins with the reference, or
// whose handle, name or former handle is it ignoring case; a handle beats a name, then the oldest.
// No match, or an empty reference, is a refusal.
Result<agents::WorldAgent> staff_agent_in(core::db::Session& s, const Uuid& owner, std::string_view reference);

// The owner's unarchived agent of the organisation whose full id, handle or name is the reference
// ignoring case; an id beats a handle. No match is a refusal.
Result<Uuid> find_coach_in(core::db::Session& s, const Uuid& owner, const Uuid& org, std::string_view reference);
// Whether the agent is the owner's, unarchived and of that organisation (always false without one).
Result<bool> owned_coach_in(core::db::Session& s, const Uuid& agent, const Uuid& owner, const std::optional<Uuid>& org);

struct CoachOption {
    Uuid id{};
    std::string slug{};
    std::string name{};
    std::optional<std::string> expertise{};
    bool is_main = false;
    std::optional<std::string> paused_reason{};

    void write_json(core::json::ObjectWriter& w) const;
};
// The person's own unarchived agents of the organisation, oldest first.
Result<std::vector<CoachOption>> practice_coaches_in(core::db::Session& s, const Uuid& person,
                                                     const std::optional<Uuid>& org);

enum class KitTable { skills, mcp_servers };

struct KitCreator {
    std::string scope{};
    std::optional<Uuid> created_by{};
};
// The item's scope and installer; none when the table has no such id.
Result<std::optional<KitCreator>> kit_creator_in(core::db::Session& s, const Uuid& item, KitTable table);
// The base name, else the base with -2 up to -49, whichever no item of the table carries yet.
Result<std::string> free_kit_name_in(core::db::Session& s, KitTable table, std::string_view base);

}  // namespace nubo::roster
