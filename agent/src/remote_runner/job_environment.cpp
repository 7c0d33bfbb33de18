#include "agent/src/remote_runner/job_environment.hpp"

#include "agent/src/remote_runner/api.hpp"

#include "shared/src/environment/names.hpp"
#include "shared/src/runners/job.hpp"
#include "shared/src/runners/vertex.hpp"

#include "core/env.hpp"
#include "core/log/log.hpp"
#include "core/uuid.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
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

namespace nubo::remote_runner {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBadGrant = "runner job contains an invalid Vertex credential file grant";
constexpr std::string_view kNoHome = "HOME is required for a Vertex credential file grant";
constexpr std::string_view kCannotValidate = "failed to validate the Vertex credential file grant";
constexpr std::string_view kBadPlace = "invalid Vertex credential file grant";
constexpr std::string_view kNotPrivate = "Vertex credential file grant must name a private owner file";
constexpr std::string_view kCredentials = "GOOGLE_APPLICATION_CREDENTIALS";

Error os_error(std::string_view context) { return Error::os(std::strerror(errno), errno).add_context(std::string(context)); }

std::optional<std::string> value_of(const cli::EnvMap& env, std::string_view name) {
    auto at = env.find(std::string(name));
    return at == env.end() ? std::nullopt : std::optional<std::string>(at->second);
}

}  // namespace

fs::path sign_in_home(const fs::path& root, const runners::RunnerJob& job) {
    return root / "mcp-auth" / core::to_string(job.owner_id.value_or(job.agent_id));
}

Result<std::optional<fs::path>> vertex_adc_file(const runners::RunnerJob& job, const cli::EnvMap& env, bool own_mac,
                                                bool room_answer, bool local_omp_models) {
    if (local_omp_models || !job.vertex_adc_path) return std::optional<fs::path>();
    const auto& path = *job.vertex_adc_path;
    bool names_google = false;
    for (auto name : {kCredentials, std::string_view("GOOGLE_CLOUD_PROJECT"), std::string_view("GOOGLE_CLOUD_LOCATION")})
        names_google = names_google || job.vault_refs.contains(std::string(name));
    bool qualifies = own_mac && job.is_private && !room_answer && job.cli == "omp" &&
                     (job.kind == "task" || job.kind == "followup") && !names_google &&
                     value_of(job.environment, kCredentials) == path && value_of(env, kCredentials) == path &&
                     runners::vertex_environment_is_configured(job.model, job.omp_models, env);
    if (!qualifies) return fail(std::string(kBadGrant));
    auto home = core::env::nonempty("HOME");
    if (!home) return fail(std::string(kNoHome));
    std::error_code ec;
    auto real_home = fs::canonical(*home, ec);
    if (ec) return fail(Error::os(ec.message(), ec.value()).add_context(std::string(kCannotValidate)));
    auto real_path = fs::canonical(path, ec);
    if (ec) return fail(Error::os(ec.message(), ec.value()).add_context(std::string(kCannotValidate)));
    fs::path file(path);
    auto folder = file.parent_path();
    bool placed = file.is_absolute() && file == real_path && file.filename() == "application_default_credentials.json" &&
                  folder.parent_path() == real_home / ".config" &&
                  core::text::lower_ascii(folder.filename().string()) != "gcloud";
    if (!placed) return fail(std::string(kBadPlace));
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return fail(os_error(kCannotValidate));
    if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 || st.st_uid != ::geteuid()) return fail(std::string(kNotPrivate));
    return std::optional<fs::path>(file);
}

Result<void> protect_user_settings() {
    auto config = core::env::nonempty("CLAUDE_CONFIG_DIR");
    if (!config) return {};
    auto file = fs::path(*config) / "settings.json";
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(os_error(file.string()));
    }
    bool regular = S_ISREG(st.st_mode);
    if (regular && st.st_uid == ::geteuid()) {
        if (::chmod(file.c_str(), st.st_mode & 0755) != 0) return fail(os_error(file.string()));
        return {};
    }
    if (regular && st.st_uid == 0 && (st.st_mode & 022) == 0) return {};
    auto id = core::to_string(core::new_uuid());
    std::erase(id, '-');
    auto aside = file.parent_path() / ("settings.json.untrusted-" + id);
    if (::rename(file.c_str(), aside.c_str()) != 0) return fail(os_error(file.string()));
    core::log::warn(kLogTarget, "Moved a Claude settings.json that a job could have written; recreate it as the runner user",
                    {{"path", aside.string()}});
    return {};
}

}  // namespace nubo::remote_runner
