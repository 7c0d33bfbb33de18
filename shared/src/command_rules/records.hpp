#pragma once
// A person's stored command rules as shown, and the rules of one agent as a job carries them.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::command_rules {

// One row of world_command_rules (its owner aside: every query already filters by owner).
struct CommandRule {
    Uuid id{};
    std::optional<Uuid> agent_id{};  // none: all of the owner's agents
    std::string kind{};              // "allow" or "deny"
    std::string rule{};
    std::string created_by{};
    Timestamp created_at{};

    static CommandRule from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;  // all six keys

    // "- allow `git push` (scope)": the scope is the agent's name among `agent_names`, else
    // "all agents".
    std::string listing_line(const std::map<Uuid, std::string>& agent_names) const;
    // The same kind and text, byte for byte, and the same scope.
    bool matches(std::string_view kind, std::string_view text, const std::optional<Uuid>& agent) const;
};

// The rules of one agent as word lists, as the runner's command hub applies them. Read from an
// object whose lists may each be left out, or from the array [allow, deny].
struct Policy {
    static constexpr bool kReadsArrays = true;

    std::vector<std::vector<std::string>> allow{};
    std::vector<std::vector<std::string>> deny{};

    // From (kind, text) pairs in the order given: each text split by parse_rule (a text that
    // does not parse is left out), "allow" into allow and anything else into deny; none when
    // both lists stay empty.
    static std::optional<Policy> from_rules(const std::vector<std::pair<std::string, std::string>>& rules);

    static Policy read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const Policy&) const = default;
};

// The policy of `agent` of `owner`: the owner's rules for all agents and for this agent, by kind
// and then by text.
Result<std::optional<Policy>> policy_in(core::db::Session& s, const Uuid& owner, const Uuid& agent);

}  // namespace nubo::command_rules
