#pragma once
// A person's environment entries as their agents reach them: the list with each entry's grants,
// one value read back, the grants replaced as a whole, the names an agent is granted, and the keys
// agents asked for that their person has not granted yet.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::environment {

inline constexpr std::string_view kInvalidEntry = "invalid environment entry";
inline constexpr std::string_view kInvalidGrant = "invalid environment agent grant";

struct EnvironmentEntry {
    std::string name{};
    Timestamp updated_at{};
    std::vector<Uuid> agent_ids{};  // ascending
    bool vault = false;  // the value is a vault reference

    static EnvironmentEntry from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

struct WantedKeys {
    Uuid agent_id{};
    std::string agent_name{};
    std::vector<std::string> keys{};

    void write_json(core::json::ObjectWriter& w) const;
};

// The person's entries by name, with the agents each is granted to; values are not read.
Result<std::vector<EnvironmentEntry>> list_environment_in(core::db::Session& s, const Uuid& person);
// The person's value of that name, opened and trimmed; none for a vault entry, a missing one or a
// blank value.
Result<std::optional<std::string>> environment_value_in(core::db::Session& s, const Uuid& person,
                                                        std::string_view name);
// Replaces the agents the person's entry is granted to (repeats count once; none removes every
// grant). False when the person has no entry of that name. An id that is not an agent of the
// person fails the whole call (invalid_environment_grant) and changes nothing; run it in a
// transaction, which it locks the entry and the agents in.
Result<bool> set_environment_agents_in(core::db::Session& s, const Uuid& person, std::string_view name,
                                       std::vector<Uuid> agents);
// Whether the error is set_environment_agents_in's refusal of a grant.
bool invalid_environment_grant(const Error& e);

// The key names granted to the agent: its owner's own keys and its organisation's shared keys,
// sorted, each once.
Result<std::vector<std::string>> environment_names_for_agent_in(core::db::Session& s, const Uuid& agent);

// Per agent of the person, by agent name, the names it wants that the person has not granted it.
Result<std::vector<WantedKeys>> wanted_keys_in(core::db::Session& s, const Uuid& person);
// Takes the name off the wanted list of the person's agent; false when it was not on it.
Result<bool> dismiss_wanted_key_in(core::db::Session& s, const Uuid& person, const Uuid& agent,
                                   std::string_view name);

}  // namespace nubo::environment
