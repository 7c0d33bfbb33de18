#pragma once
// Tool-server definitions keep their secret values sealed at rest: environment and header values
// that are not references, the secret part of secret-looking arguments, and the credentials and
// query values of the address each become a sealed text. Only the place that builds a job's
// definition opens them again.
#include "core/error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace nubo::kit {

// How a sealed value begins; it ends with "}".
inline constexpr std::string_view kSealedMarker = "${sealed:";

// The definition with its secret values sealed. A definition with such values needs the secrets
// key of this server (WORLD_SECRETS_KEY); without it this fails and nothing should be stored.
Result<nlohmann::json> seal_definition(const nlohmann::json& definition);
// The definition as it was given, every sealed value opened.
Result<nlohmann::json> open_definition(const nlohmann::json& definition);

}  // namespace nubo::kit
