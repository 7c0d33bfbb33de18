#pragma once
// An agent's own configuration of the omp back-end: a YAML document whose providers section
// declares model providers, with keys written as "${secret:NAME}" references. It is checked on
// the way in, stored as given, shown with its secret values hidden and resolved against the keys
// granted to the agent when a run starts.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "core/yaml/node.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::omp_config {

// The root mapping of an acceptable document (at most 64 KB, no NUL byte, a mapping with a
// non-empty providers mapping, references only in values and well formed); else the refusal.
Result<core::yaml::Node> parse(std::string_view text);
// Every name the document refers to.
Result<std::set<std::string>> secret_names(std::string_view text);

struct Masked {
    std::string text;  // as given when nothing needed hiding
    bool hidden = false;
};
// The document with header values, values of key, token, secret, password and authorization
// entries, the secrets of addresses and secret-looking texts hidden.
Result<Masked> masked(std::string_view text);

// The key values a run of the agent gets for its configuration: for each name the document refers
// to, in name order, the granted value; the names without one are logged as the providers skipped.
std::vector<std::pair<std::string, std::string>> granted_values(const Uuid& agent, const std::set<std::string>& names,
                                                                 const std::map<std::string, std::string>& granted);

// The document with each provider (and each other root entry) kept only when every reference in it
// is among `available`, whose values replace the references; the names needed by what was left
// out that are not available.
// The warning that names the keys a run's configuration needed but was not granted.
inline constexpr std::string_view kProvidersSkipped = "Skipping omp providers whose environment keys are not granted";
struct Resolved {
    std::string text;
    std::set<std::string> missing;
};
Result<Resolved> resolve_available(std::string_view text, const std::map<std::string, std::string>& available);

// The agent's stored configuration; none without one.
Result<std::optional<std::string>> omp_config_in(core::db::Session& s, const Uuid& agent);
// Stores the configuration as given once it parses; none removes it.
Result<void> set_omp_config_in(core::db::Session& s, const Uuid& agent, const std::optional<std::string>& config);

}  // namespace nubo::omp_config
