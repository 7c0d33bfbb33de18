#include "agent/src/remote_runner/secrets.hpp"

#include "agent/src/cli/host_secrets.hpp"

#include "shared/src/runners/job.hpp"

#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace nubo::remote_runner {

namespace {

bool secret_looking(const std::string& name) {
    std::string lower = core::text::lower_ascii(name);
    static constexpr std::array<std::string_view, 5> kExact = {"env", "url", "token", "headers", "authorization"};
    static constexpr std::array<std::string_view, 4> kParts = {"secret", "password", "api_key", "apikey"};
    for (auto e : kExact)
        if (lower == e) return true;
    for (auto p : kParts)
        if (lower.find(p) != std::string::npos) return true;
    return false;
}

}  // namespace

void collect_json_secrets(const nlohmann::json& value, bool secret, std::vector<std::string>& out) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (!secret || text.size() < 8) return;
        out.push_back(text);
        for (auto word : core::text::words(text))
            if (word.size() >= 8 && word.size() < text.size()) out.emplace_back(word);
    } else if (value.is_array()) {
        for (const auto& element : value) collect_json_secrets(element, secret, out);
    } else if (value.is_object()) {
        for (const auto& [name, member] : value.items()) collect_json_secrets(member, secret || secret_looking(name), out);
    }
}

std::vector<std::string> redaction_values(const runners::RunnerJob& job) {
    std::vector<std::string> out;
    for (const auto& [name, value] : job.environment) out.push_back(value);
    for (const auto& [name, value] : job.provider_keys) out.push_back(value);
    out.push_back(job.mcp_token);
    out.insert(out.end(), job.omp_secrets.begin(), job.omp_secrets.end());
    collect_json_secrets(job.mcp_servers, false, out);
    const auto& host = cli::HOST_SECRETS();
    out.insert(out.end(), host.begin(), host.end());
    return out;
}

}  // namespace nubo::remote_runner
