#pragma once
// Secret references in tool-server definitions: "${secret:NAME}" stands for a key of the
// environment, filled in only when a job starts the server. References may stand only in the
// values of "env" and "headers".
#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::environment {

inline constexpr std::string_view kSecretMarker = "${secret:";

// Exactly one of "command" and "url", as a text that is not blank; else the sentence.
std::expected<void, std::string> validate_mcp_transport(const nlohmann::json& definition);
// The names that the text's references give, in order; a reference without its "}" or with a
// name that valid_name refuses is the sentence.
std::expected<std::vector<std::string>, std::string> reference_names(std::string_view text);
// References only in "env" and "headers" (objects of texts whose names hold none), well formed,
// and "shared" a boolean when given; else the sentence.
std::expected<void, std::string> validate_mcp_definition(const nlohmann::json& definition);
// The names a definition refers to; none without any reference. A definition with references must
// pass validate_mcp_definition.
std::expected<std::set<std::string>, std::string> secret_reference_names(const nlohmann::json& definition);
// The names the definition refers to that are not among `granted`, sorted; the refusals of
// secret_reference_names.
std::expected<std::vector<std::string>, std::string> missing_secrets(const nlohmann::json& definition,
                                                                     const std::map<std::string, std::string>& granted);
// The definition as a runner starts it: "env" and "headers" entries whose value is the "***" of a
// hidden value dropped, and a Slack server's connection key, which the device supplies itself.
nlohmann::json runnable_definition(nlohmann::json definition);
// Every reference in the values of "env" and "headers" replaced by its granted value; other
// members untouched. The first refusal met otherwise.
std::expected<nlohmann::json, std::string> resolve_definition(nlohmann::json definition,
                                                              const std::map<std::string, std::string>& granted);

// Whether any text of the value, keys included, holds a reference.
bool holds_reference(const nlohmann::json& value);

}  // namespace nubo::environment
