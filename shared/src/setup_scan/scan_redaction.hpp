#pragma once
// Keeping secret values out of what a setup scan shows, suggests or stores: words shaped like
// secrets, setting names that say their value is one, texts cleaned for display, and tool-server
// definitions rebuilt from their safe parts with secret references in place of values.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::setup_scan {

// One word shaped like a secret: a known token, an address with a user and password, or a long
// run of letters and digits (after any "=").
bool looks_secret(std::string_view word);
// A setting or flag name whose value is to be treated as secret ("X-API-KEY", "--client-secret").
bool sensitive_key(std::string_view name);
// Every secret-looking word replaced by "[removed]"; white space stays where it was.
std::string scrub(std::string_view text);
// Dashes made plain, trimmed, scrubbed, and cut to `limit` characters with "..." when longer.
std::string plain(std::string_view text, std::size_t limit);
// plain() of the text joined into one line.
std::string one_line(std::string_view text, std::size_t limit);
// An environment name made from a server's name: "my server" gives "MY_SERVER".
std::string ref_name(std::string_view name);
// The definition rebuilt from its command and arguments or its address, with env and header
// values kept only when plainly safe and otherwise replaced by secret references; none when the
// server cannot be shown safely.
std::optional<nlohmann::json> redact_server(std::string_view name, const nlohmann::json& definition);

}  // namespace nubo::setup_scan
