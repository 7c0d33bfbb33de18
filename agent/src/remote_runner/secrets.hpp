#pragma once
// The values a job's redactor must mask that hide inside its tool-server definitions.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace nubo::runners {
struct RunnerJob;
}

namespace nubo::remote_runner {

// Appends the texts of 8 bytes or more found under secret-looking member names (env, url, token,
// headers, authorization, or a name holding secret, password, api_key or apikey), with `secret`
// set everything below; a value's longer words on their own too, so that a token after an
// authorization scheme is masked alone as well.
void collect_json_secrets(const nlohmann::json& value, bool secret, std::vector<std::string>& out);

// What a job's redactor masks before the job work adds its own finds: the job's environment and
// provider key values, its tool token, its omp secrets, the secrets of its tool-server
// definitions and the host's own secrets.
std::vector<std::string> redaction_values(const runners::RunnerJob& job);

}  // namespace nubo::remote_runner
