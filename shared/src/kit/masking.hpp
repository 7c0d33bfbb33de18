#pragma once
// What of a tool-server definition people may see: every environment and header value, secret
// looking arguments, and the credentials and query values of its address are hidden. A
// definition is keyless when it holds no secret of its own, only references to keys.
#include "core/error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>

#include <string>
#include <string_view>

namespace nubo::kit {

inline constexpr std::string_view kHidden = "***";

// A text that reads as a secret: one that names a token, key, secret, password, bearer or
// authorization and holds ':' or '=', or whose last word (after its last '=' or space) is a run of
// 20 or more letters, digits, '-', '.' and '_' with a letter and a digit. A reference is none;
// a value this system sealed always is.
bool looks_secret(std::string_view text);
// The text through its first '=' or ':', then "***"; "***" without either.
std::string mask_text(std::string_view text);
// What a secret part of an address (its user information, a query value) becomes.
using UrlSecret = std::function<Result<std::string>(std::string_view part)>;
// The address with its user information and every query value put through `secret`.
Result<std::string> rewrite_url_secrets(std::string_view url, const UrlSecret& secret);
// The address with its user information and every query value as "***".
std::string mask_url(std::string_view url);

// A copy with env and headers values, secret-looking args and the url's secrets hidden; other
// keys and shapes unchanged.
nlohmann::json masked_definition(const nlohmann::json& definition);
// Hides in place what a stored definition may carry of its owner's secrets, for a copy that leaves
// the installation: env values but plain settings (a name free of secret words and a short value
// that does not look secret), header values, secret-looking args and the url's secrets; references
// stay. Whether anything changed.
bool mask_definition(nlohmann::json& definition);
// No secret of its own: env and headers hold only whole "${secret:NAME}" references, no argument
// looks secret and the url has nothing to mask.
bool keyless_definition(const nlohmann::json& definition);

}  // namespace nubo::kit
