#pragma once
// The secret values an agent's jobs may receive, opened: its owner's provider keys (private agents
// only) and the keys granted to it, the owner's own granted value before an organisation's shared
// one. Also what a job's text is redacted with.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::redaction {
class Redactor;
}

namespace nubo::kit {

// The keys granted to an agent.
struct AgentKeys {
    std::map<std::string, std::string> values{};      // plain values by key name
    std::map<std::string, std::string> vault_refs{};  // the owner's vault references, trimmed
    std::set<std::string> own_names{};                // names in values that are the owner's own entry
};

// The key name of a stored name: the part before its first "@" (a variant's environment).
std::string_view key_of(std::string_view stored_name);

// Opens every granted value; fails whole on a value that does not open or is not UTF-8, and when
// there are grants but sealing is not configured.
Result<AgentKeys> keys_for_agent_in(core::db::Session& s, const Uuid& agent_id);

// Provider keys of the owner (private agents; never the dictation key), under their aliases too,
// then every granted plain value over them.
Result<std::map<std::string, std::string>> secrets_for_agent_in(core::db::Session& s, const Uuid& agent_id);

// The owner's provider keys a job of the private agent gets, under their aliases too; none for
// publishing and on a Mac, which keeps its own.
Result<std::map<std::string, std::string>> provider_keys_for_agent_in(core::db::Session& s, const std::string& kind,
                                                                       bool mac, const Uuid& agent_id);

// What the agent's texts are redacted with: every value of secrets_for_agent_in.
Result<redaction::Redactor> redactor_for_agent_in(core::db::Session& s, const Uuid& agent_id);

// A 32-digit hexadecimal digest that changes whenever the keys the agent would receive may
// change: a grant, a granted value, a chosen variant, or the owner's membership of its organisation.
Result<std::string> key_version_in(core::db::Session& s, const Uuid& agent_id);

}  // namespace nubo::kit
