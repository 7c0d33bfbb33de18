#pragma once
// The values a job's redactor must mask that hide inside its tool-server definitions.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace nubo::remote_runner {

// Appends the texts of 8 bytes or more found under secret-looking member names (env, url, token,
// headers, authorization, or a name holding secret, password, api_key or apikey), with `secret`
// set everything below; a value's longer words on their own too, so that a token after an
// authorization scheme is masked alone as well.
void collect_json_secrets(const nlohmann::json& value, bool secret, std::vector<std::string>& out);

}  // namespace nubo::remote_runner
