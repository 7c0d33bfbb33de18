#include "agent/src/claude/sign_in.hpp"

#include "agent/src/cli/job_user.hpp"

#include "core/env.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

#include <mutex>
#include <tuple>

namespace nubo::claude {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLogTarget = "nubo_agent::claude";
constexpr std::chrono::hours kAutoRefusalKept{6};
constexpr std::chrono::seconds kSignInKept{300};

bool blank(const std::optional<std::string>& v) { return !v || core::text::is_blank(*v); }

bool first_party_url(const std::string& value) {
    auto url = core::url::parse(core::text::trim(value));
    return url && url->host && core::text::lower_ascii(*url->host) == kFirstPartyApiHost;
}

Lookup lookup_in(const std::map<std::string, std::string>& map) {
    return [&map](std::string_view name) -> std::optional<std::string> {
        auto at = map.find(std::string(name));
        return at == map.end() ? std::nullopt : std::optional<std::string>(at->second);
    };
}

struct AutoCache {
    std::mutex mutex;  // guards refused
    std::map<std::tuple<std::uint64_t, std::string, bool>, Clock::time_point> refused;
};
AutoCache& auto_cache() {
    static AutoCache cache;
    return cache;
}

using SignInKey = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>,
                             std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;
struct SignInCache {
    std::mutex mutex;  // guards answers
    std::map<SignInKey, std::pair<Clock::time_point, bool>> answers;
};
SignInCache& sign_in_cache() {
    static SignInCache cache;
    return cache;
}

SignInKey sign_in_key(const detect::Launch& launch, const ClaudeEnv& view) {
    auto dir = view.config_dir();
    return {launch.program.string(), dir ? std::optional<std::string>(dir->string()) : std::nullopt,
            view.get("ANTHROPIC_BASE_URL"), view.get("CLAUDE_CODE_USE_BEDROCK"), view.get("CLAUDE_CODE_USE_VERTEX"),
            view.get("CLAUDE_CODE_USE_FOUNDRY")};
}

std::optional<bool> stored_plan_login(const SignInKey& key) {
    auto& cache = sign_in_cache();
    std::lock_guard g(cache.mutex);
    auto at = cache.answers.find(key);
    if (at == cache.answers.end() || Clock::now() - at->second.first >= kSignInKept) return std::nullopt;
    return at->second.second;
}

core::Task<bool> probe_plan_login(const detect::Launch& launch, const ClaudeEnv& view) {
    auto command = cli::job_command({}, launch.program.string());
    command.env_clear();
    for (const auto& [name, value] : view.merged())
        if (name != "ANTHROPIC_API_KEY" && name != "ANTHROPIC_AUTH_TOKEN" && name != "CLAUDE_CODE_OAUTH_TOKEN")
            command.env(name, value);
    for (const char* a : {"--setting-sources", "", "auth", "status", "--json"}) command.arg(a);
    command.in = core::process::Stdio::null;
    command.err = core::process::Stdio::null;
    command.time_limit = detect::kProbeLimit;
    auto done = co_await core::blocking([&] { return core::process::run(command); });
    if (!done || done->timed_out) {
        core::log::warn(kLogTarget, "Could not ask Claude Code whether it is signed in with a plan");
        co_return false;
    }
    co_return plan_auth_method(core::repair_utf8(done->out));
}

}  // namespace

std::map<std::string, std::string> string_values(const json* value) {
    std::map<std::string, std::string> out;
    if (!value || !value->is_object()) return out;
    for (const auto& [name, v] : value->items())
        if (v.is_string()) out.emplace(name, v.get<std::string>());
    return out;
}

ClaudeEnv ClaudeEnv::of(const core::process::Command& command, bool auth_only) {
    ClaudeEnv view;
    view.env = env_of(command);
    view.auth_only = auth_only;
    auto dir = view.config_dir();
    if (!dir) return view;
    auto file = *dir / "settings.json";
    if (auth_only) {
        if (auto auth = auth_settings_at(file)) {
            if (auto env = auth->find("env"); env != auth->end()) {
                view.settings_env = string_values(&*env);
                auth->erase(env);
            }
            view.auth = std::move(*auth);
        }
    } else if (auto whole = settings_at(file)) {
        auto env = whole->find("env");
        view.settings_env = string_values(env == whole->end() ? nullptr : &*env);
    }
    return view;
}

std::optional<std::string> ClaudeEnv::get(std::string_view name) const {
    if (auto v = lookup_in(settings_env)(name)) return v;
    return lookup_in(env)(name);
}

std::map<std::string, std::string> ClaudeEnv::merged() const {
    auto out = env;
    for (const auto& [k, v] : settings_env) out[k] = v;
    return out;
}

std::optional<fs::path> ClaudeEnv::config_dir() const { return config_dir_from(lookup_in(env)); }

bool ClaudeEnv::first_party_route() const {
    return route_is_first_party([this](std::string_view name) { return get(name); });
}

bool ClaudeEnv::key_could_lose_to_the_plan() const {
    if (blank(get("ANTHROPIC_API_KEY")) && blank(get("ANTHROPIC_AUTH_TOKEN"))) return false;
    auto base = get("ANTHROPIC_BASE_URL");
    return blank(base) || first_party_url(*base);
}

bool needs_sign_in_check(const ClaudeEnv& view) {
    return view.key_could_lose_to_the_plan() && blank(view.get("CLAUDE_CODE_OAUTH_TOKEN"));
}

bool plan_wins(const ClaudeEnv& view, bool plan_login) {
    return view.key_could_lose_to_the_plan() && (plan_login || !blank(view.get("CLAUDE_CODE_OAUTH_TOKEN")));
}

bool plan_auth_method(std::string_view status) {
    auto value = json::parse(core::text::trim(status), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return false;
    auto method = value.find("authMethod");
    if (method == value.end() || !method->is_string()) return false;
    auto text = method->get<std::string>();
    return text == "oauth_token" || text == kSubscriptionAuthMethod;
}

bool route_is_first_party(const Lookup& lookup) {
    for (const char* name : {"CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"}) {
        auto v = lookup(name);
        if (!v) continue;
        auto switch_ = core::text::lower_ascii(core::text::trim(*v));
        if (!switch_.empty() && switch_ != "0" && switch_ != "false") return false;
    }
    auto base = lookup("ANTHROPIC_BASE_URL");
    return blank(base) || first_party_url(*base);
}

Lookup host_route_lookup(const std::map<std::string, std::string>& job_env) {
    auto own = user_auth_settings();
    auto settings = string_values(own ? &(*own)["env"] : nullptr);
    return [settings = std::move(settings), job = job_env](std::string_view name) -> std::optional<std::string> {
        if (auto v = lookup_in(settings)(name)) return v;
        if (auto v = lookup_in(job)(name)) return v;
        return core::env::get(std::string(name).c_str());
    };
}

SignIn SignIn::settle(core::process::Command& command, bool auth_only, const detect::Launch& launch) {
    SignIn out{ClaudeEnv::of(command, auth_only), launch.plan_login};
    if (out.env.key_could_lose_to_the_plan()) {
        if (!blank(out.env.get("CLAUDE_CODE_OAUTH_TOKEN"))) out.plan = true;
    } else {
        out.plan = false;
    }
    auto withheld = [&](const std::string& name) {
        return out.plan && (name == "ANTHROPIC_API_KEY" || name == "ANTHROPIC_AUTH_TOKEN");
    };
    if (auth_only)
        for (const auto& [name, value] : out.env.settings_env)
            if (!withheld(name)) command.env(name, value);
    if (out.plan) {
        command.env_remove("ANTHROPIC_API_KEY");
        command.env_remove("ANTHROPIC_AUTH_TOKEN");
    }
    return out;
}

std::optional<json> SignIn::settings(std::optional<json> run_settings) const {
    std::vector<std::string> blanked;
    if (plan && !env.auth_only)
        for (const char* name : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"})
            if (env.settings_env.contains(name)) blanked.emplace_back(name);
    bool copy = env.auth_only && !env.auth.empty();
    if (blanked.empty() && !copy) return run_settings;
    json out = run_settings ? std::move(*run_settings) : json::object();
    if (copy)
        for (const auto& [name, value] : env.auth.items()) out[name] = value;
    for (const auto& name : blanked) {
        auto& e = out["env"];
        if (!e.is_object()) e = json::object();
        e[name] = "";
    }
    return out;
}

std::uint64_t account(const cli::CliOptions& options) {
    // FNV-1a over each value with a presence mark: only stable within the process is asked of it.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](unsigned char c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    auto env = options.child_environment();
    for (const char* name : {"ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_AUTH_TOKEN",
                             "ANTHROPIC_BASE_URL", "CLAUDE_CONFIG_DIR"}) {
        auto at = env.find(name);
        mix(at == env.end() ? 0 : 1);
        if (at == env.end()) continue;
        for (unsigned char c : std::to_string(at->second.size())) mix(c);
        mix(':');
        for (unsigned char c : at->second) mix(c);
    }
    return h;
}

bool auto_refused(const cli::CliOptions& options) {
    auto& cache = auto_cache();
    std::lock_guard g(cache.mutex);
    auto at = cache.refused.find({account(options), options.model, options.fast});
    return at != cache.refused.end() && Clock::now() - at->second < kAutoRefusalKept;
}

void note_auto_refused(const cli::CliOptions& options) {
    core::log::warn(kLogTarget,
                    "Claude Code refused auto mode; later auto runs of this account fail until the owner picks another "
                    "model or approval",
                    {{"model", options.model}, {"fast", options.fast}});
    auto& cache = auto_cache();
    std::lock_guard g(cache.mutex);
    cache.refused[{account(options), options.model, options.fast}] = Clock::now();
}

core::Task<Result<detect::Launch>> detected() {
    auto found = detect::locate();
    if (!found)
        co_return fail(Error::refusal(
            "Claude Code is not installed on this device, or Nubo cannot find the claude command. Install it (curl "
            "-fsSL " +
            std::string(kInstallScriptUrl) +
            " | bash) or put it on the PATH, then restart the Nubo app or runner."));
    detect::Launch launch{found->program, found->path};
    launch.caps = co_await detect::caps_for(launch);
    if (auto old = launch.caps->outdated()) co_return fail(Error::refusal(*old));
    co_return launch;
}

core::Task<Result<detect::Launch>> prepare(const cli::CliOptions& options) {
    auto launch = co_await detected();
    if (!launch) co_return launch;
    bool wants_auto = !options.lean && options.approval == cli::Approval::Auto && auto_mode_supported(options.model);
    launch->no_auto = wants_auto && (!launch->caps->mode("auto") || auto_refused(options));
    auto command = run_command(options, *launch);
    if (!command) co_return fail(std::move(command.error()));
    auto view = ClaudeEnv::of(*command, user_settings(options, *command));
    if (needs_sign_in_check(view)) {
        auto key = sign_in_key(*launch, view);
        if (auto stored = stored_plan_login(key)) {
            launch->plan_login = *stored;
        } else {
            launch->plan_login = co_await probe_plan_login(*launch, view);
            auto& cache = sign_in_cache();
            std::lock_guard g(cache.mutex);
            cache.answers[key] = {Clock::now(), launch->plan_login};
        }
    }
    launch->plan_wins = plan_wins(view, launch->plan_login);
    co_return launch;
}

}  // namespace nubo::claude
