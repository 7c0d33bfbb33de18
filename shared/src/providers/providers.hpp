#pragma once
// The model and speech providers whose keys a person can keep in their environment, and the
// names of every environment variable that can hold such a key.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::providers {

struct Provider {
    std::string_view id{};     // lower case
    std::string_view label{};  // the name in every message about the provider
    std::string_view env{};    // the variable the key is stored under
    std::span<const std::string_view> aliases{};  // further variables that get the same key
    std::string_view unlocks{};                   // what the key gives the person
    std::string_view docs{};                      // where a key is made
    std::string_view hint{};                      // what a key looks like
    std::string_view key_prefix{};                // empty: not checked
    bool testable = false;                      // the key can be tried live
};

// The eight providers, in their fixed order.
std::span<const Provider> catalogue();

// For each provider in order, its variable and then its aliases; not de-duplicated.
std::vector<std::string_view> env_names(std::span<const Provider> table = catalogue());

// The caller's names, then every provider variable.
std::vector<std::string> with_env_names(std::vector<std::string> names, std::span<const Provider> table = catalogue());

// The patterns of variables a job's shell must not pass on: every provider variable and then the
// names of `names`, except the keys of `keep`; the names of `exact`; the prefixes of `prefixes`
// and of `more_prefixes`, each followed by "*".
std::vector<std::string> shell_patterns(std::span<const std::string> names, std::span<const std::string> exact,
                                        std::span<const std::string> prefixes,
                                        std::span<const std::string> more_prefixes,
                                        const std::map<std::string, std::string>& keep,
                                        std::span<const Provider> table = catalogue());

// The server's own value of a variable: trimmed; none when unset, not UTF-8 or blank.
std::optional<std::string> server_value(const char* name);
// WORLD_SHARE_SERVER_KEYS: on unless it reads exactly "0", "no", "off" or "false" (trimmed).
bool share_server_keys();
// The main variables of the providers whose keys this server holds and may share with agents,
// in table order; empty when sharing is off.
std::vector<std::string> server_key_names(std::span<const Provider> table = catalogue());

}  // namespace nubo::providers
