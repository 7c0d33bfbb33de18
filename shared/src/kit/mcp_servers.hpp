#pragma once
// An organisation's catalogue of tool servers: entries that reach every agent (scope "global")
// or only the agents they are attached to. Names are unique across the installation; only an
// entry's creator may install over it, in its own organisation.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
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

namespace nubo::kit {

struct McpServerEntry {
    Uuid id{};
    std::string name{};
    nlohmann::json definition = nlohmann::json::object();  // as stored: secret values sealed
    std::string scope{};  // "global" or "agent"
    bool enabled = true;
    Timestamp created_at{};
    // Another entry of the organisation and creator with the same definition (apart from
    // "shared") whose name sorts first; only the catalogue listing fills it.
    std::optional<std::string> duplicate_of{};

    // duplicate_of is read when the query has the column.
    static McpServerEntry from_row(const core::db::Row& row);
    // The copy that may be shown: the definition's secrets hidden (masked_definition).
    McpServerEntry masked() const;
    void write_json(core::json::ObjectWriter& w) const;
};

// The organisation's entries by name, disabled ones and duplicates included; none without one.
Result<std::vector<McpServerEntry>> list_mcp_servers_in(core::db::Session& s, const std::optional<Uuid>& org);
// Installs the entry, or replaces the definition and scope of the creator's own entry of that
// name in the organisation and enables it again (its id stays). The definition must have its
// transport and is stored as given: seal it first. A name held by another creator or organisation
// fails with "MCP server name belongs to another owner".
Result<McpServerEntry> upsert_mcp_server_in(core::db::Session& s, std::string_view name,
                                            const nlohmann::json& definition, std::string_view scope,
                                            const std::optional<Uuid>& creator, const std::optional<Uuid>& org);
// Removes the organisation's entry and its attachments; the rows removed (0 when it has no such
// entry).
Result<std::uint64_t> delete_mcp_server_in(core::db::Session& s, const Uuid& entry, const std::optional<Uuid>& org);
// Attaches (or detaches) the entry to the agent; attaching links nothing unless both exist in one
// organisation, and twice is once.
Result<void> attach_mcp_server_in(core::db::Session& s, const Uuid& agent, const Uuid& entry, bool attach);

// The facts that decide who may attach an entry.
struct McpServerUse {
    std::string scope{};
    std::optional<Uuid> created_by{};
    nlohmann::json definition{};
};
// The entry when it belongs to the organisation; none otherwise.
Result<std::optional<McpServerUse>> mcp_server_use_in(core::db::Session& s, const Uuid& entry,
                                                      const std::optional<Uuid>& org);
// Whether the person (an agent's owner) may use the entry: organisation-wide, theirs, or holding
// no secret of its own.
bool usable_by(const McpServerUse& entry, const std::optional<Uuid>& person);
// The same answer for an entry by id; false when the organisation has no such entry.
Result<bool> mcp_server_usable_by_in(core::db::Session& s, const Uuid& entry, const std::optional<Uuid>& org,
                                     const std::optional<Uuid>& person);

// What the agent gets: enabled entries of its organisation that are organisation-wide or attached
// to it, one of each definition (apart from "shared": the first by name), by name.
Result<std::vector<McpServerEntry>> mcp_servers_for_in(core::db::Session& s, const Uuid& agent);

// A run's secrets by name.
using Secrets = std::map<std::string, std::string>;
// The secrets without the names the agent's tool servers refer to (they reach the servers, not the
// agent's own environment); no read when there are none.
Result<Secrets> without_mcp_secrets_in(core::db::Session& s, const Uuid& agent, Secrets secrets);

}  // namespace nubo::kit
