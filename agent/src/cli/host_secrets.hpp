#pragma once
// The secret values of the host's own environment, taken once at the very start of the program
// (before any mode removes its secrets from the environment), so that output of child programs
// can be cleaned of them.
#include <string>
#include <string_view>
#include <vector>

namespace nubo::cli {

// Fills HOST_SECRETS from the process environment; only the first call does anything.
void host_secrets();
// The list host_secrets() filled, longest first, without duplicates; filled here on first use when
// the program's start did not (tests, helpers that strip nothing).
const std::vector<std::string>& HOST_SECRETS();

// The secret values among NAME=VALUE entries: values of at least 8 bytes whose name has a piece
// (split at "_", upper-cased) such as KEY, TOKEN or PASSWORD, or that hold a URL with a user
// part; longest first, without duplicates.
std::vector<std::string> secret_values(const std::vector<std::string>& environment);

}  // namespace nubo::cli
