#include "agent/src/cli/options.hpp"

#include "agent/src/cli/host_secrets.hpp"

#include "agent/src/git/workspace/signing.hpp"
#include "agent/src/remote_runner/secrets.hpp"

#include <nlohmann/json.hpp>

namespace nubo::cli {

EnvMap CliOptions::child_environment() const {
    EnvMap env = base_env;
    for (const auto& [name, value] : extra_env) env[name] = value;
    env.erase("NUBO_ROOM_ANSWER");
    return env;
}

redaction::Redactor CliOptions::redactor() const {
    std::vector<std::string> values;
    for (const auto& [name, value] : child_environment()) values.push_back(value);
    if (mcp_config) {
        auto parsed = nlohmann::json::parse(*mcp_config, nullptr, false);
        if (!parsed.is_discarded()) remote_runner::collect_json_secrets(parsed, false, values);
    }
    const auto& host = HOST_SECRETS();
    values.insert(values.end(), host.begin(), host.end());
    return redaction::Redactor(values);
}

void CliOptions::sign_commits(core::process::Command& command) const {
    if (!lean) git::workspace::sign_with_nubo_key(command, workspace);
}

}  // namespace nubo::cli
