#include "agent/src/remote_runner/job_environment.hpp"

#include "shared/src/environment/names.hpp"

#include "core/env.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <array>
#include <string>

namespace nubo::remote_runner {

namespace {

constexpr std::array<std::string_view, 7> kReserved = {
    "GH_TOKEN", "REDIS_URL", "AUTH_SECRET", "GITHUB_TOKEN", "NEXTAUTH_SECRET", "WORLD_RUNNER_TOKEN", "WORLD_RUNNER_MCP_TOKEN"};
constexpr std::array<std::string_view, 3> kDurable = {"CODEX_HOME", "WORLD_MEMORY_DIR", "CLAUDE_CONFIG_DIR"};

bool one_of(std::string_view name, const auto& names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

bool reserved_job_name(std::string_view name) {
    return one_of(name, kReserved) || (name.size() >= 13 && name.starts_with("WORLD_RUNNER_"));
}

Result<cli::EnvMap> filtered_environment(const cli::EnvMap& environment, bool checkpointing) {
    cli::EnvMap out;
    for (const auto& [name, value] : environment) {
        if (reserved_job_name(name)) return fail("runner job attempted to grant reserved environment key " + name);
        if (checkpointing && one_of(name, kDurable))
            return fail("runner job attempted to override durable environment key " + name);
        if (!environment::valid_name(name)) return fail("runner job contains invalid environment key " + name);
        out.emplace(name, value);
    }
    return out;
}

cli::EnvMap provided_environment() {
    cli::EnvMap out;
    auto list = core::env::get("WORLD_RUNNER_JOB_ENV");
    if (!list || !core::valid_utf8(*list)) return out;
    std::string_view rest = *list;
    while (true) {
        auto comma = rest.find(',');
        std::string name(core::text::trim(rest.substr(0, comma)));
        if (environment::valid_name(name) && name != "GH_TOKEN" && name != "GITHUB_TOKEN")
            if (auto value = core::env::get(name.c_str()); value && core::valid_utf8(*value)) out.emplace(name, *value);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace nubo::remote_runner
