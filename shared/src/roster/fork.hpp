#pragma once
// Forking an agent: a private copy for a person, with the source's character and kit, and a first
// main session that remembers what the source did with that person.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::roster {

// Who asks for the fork, as the quests they may open are decided.
struct Forker {
    Uuid user{};
    std::string display_name{};
    bool sees_all_quests = false;  // an admin of the organisation
    bool sees_public_quests = false;  // may use the organisation's public agents
};

struct Fork {
    Uuid id{};
    // The key names the fork's tool servers refer to, sorted, each once.
    std::vector<std::string> wanted_keys{};
};

// Copies the source into a new private agent of the forker: its look, persona, back-end, tags and
// powers, its skills (not its notes skill) and the tool servers the forker may use (organisation
// wide, the forker's own, or holding no secret of their own). The new main session's memory holds
// the source's talk in the forker's own threads (shell talk only for the source's owner) and its
// recent quests that the forker may open. None when the source is gone.
Result<std::optional<Fork>> fork_agent_in(core::db::Session& s, const Uuid& source, std::string_view handle,
                                          std::string_view name, const Forker& forker);

}  // namespace nubo::roster
