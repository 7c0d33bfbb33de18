#include "agent/src/remote_runner/capabilities.hpp"

#include "agent/src/apps/apps.hpp"
#include "agent/src/browser/setup.hpp"
#include "agent/src/claude/detect.hpp"
#include "agent/src/git/workspace/signing_view.hpp"
#include "agent/src/host/model_catalog.hpp"
#include "agent/src/host/tools_check.hpp"
#include "agent/src/remote_runner/browser_ready.hpp"
#include "agent/src/remote_runner/build_version.hpp"
#include "agent/src/remote_runner/github_feed/status.hpp"
#include "agent/src/remote_runner/shared_folders.hpp"
#include "agent/src/remote_runner/workspaces/usage.hpp"
#include "agent/src/screen/screen.hpp"

#include "shared/src/backends/backends.hpp"
#include "shared/src/providers/providers.hpp"

#include "core/env.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace nubo::remote_runner {

namespace {

namespace fs = std::filesystem;

#if defined(__APPLE__)
constexpr const char* kPlatform = "macos";
#elif defined(__linux__)
constexpr const char* kPlatform = "linux";
#else
constexpr const char* kPlatform = "unknown";
#endif

#if defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__i386__)
constexpr const char* kArch = "x86";
#elif defined(__arm__)
constexpr const char* kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr const char* kArch = "riscv64";
#else
constexpr const char* kArch = "unknown";
#endif

constexpr std::size_t kSlackWorkspaces = 10;
constexpr std::size_t kSlackTextChars = 300;

std::optional<fs::path> runner_root() {
    auto root = core::env::get("WORLD_RUNNER_ROOT");
    if (!root || root->empty()) return std::nullopt;
    return fs::path(*root);
}

nlohmann::json backends_report() {
    using model_catalog::command_exists;
    return {{"claude", claude::detect::locate().has_value()},
            {"codex", command_exists("codex")},
            {"cursor", command_exists("cursor-agent")},
            {"omp", command_exists("omp")},
            {"opencode", backends::opencode_enabled() && command_exists("opencode")}};
}

nlohmann::json folders_report(const std::optional<fs::path>& root) {
    nlohmann::json out = nlohmann::json::array();
    if (!root) return out;
    auto home = core::env::get("HOME");
    if (home && home->empty()) home.reset();
    for (const auto& f : read_shared_folders(*root))
        out.push_back({{"id", core::to_string(f.id)}, {"name", f.name}, {"path", home_relative(f.path, home)}});
    return out;
}

std::string clipped(const std::string& text) { return std::string(core::text::first_chars(text, kSlackTextChars)); }

// What the desktop application's Slack capture last wrote; null when there is nothing to read.
nlohmann::json slack_capture_report(const std::optional<fs::path>& root) {
    if (!root) return nullptr;
    std::ifstream in(*root / "slack-capture.json", std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    auto doc = core::json::parse(text.str());
    if (!doc) return nullptr;
    const auto& file = doc->value();
    auto member = [&](const char* key) -> const nlohmann::json* {
        if (!file.is_object()) return nullptr;
        auto at = file.find(key);
        return at == file.end() ? nullptr : &*at;
    };
    auto flag = [&](const char* key) {
        auto* v = member(key);
        return v && v->is_boolean() && v->get<bool>();
    };
    nlohmann::json workspaces = nlohmann::json::array();
    if (auto* list = member("workspaces"); list && list->is_array()) {
        for (const auto& item : *list) {
            if (!item.is_string()) continue;
            if (workspaces.size() == kSlackWorkspaces) break;
            workspaces.push_back(clipped(item.get<std::string>()));
        }
    }
    auto* error = member("error");
    return {{"enabled", flag("enabled")},
            {"running", flag("running")},
            {"workspaces", std::move(workspaces)},
            {"error", error && error->is_string() ? nlohmann::json(clipped(error->get<std::string>())) : nullptr}};
}

}  // namespace

nlohmann::json capabilities() {
    const auto root = runner_root();
    auto claude_version = claude::detect::version();
    nlohmann::json report = {
        {"apps", apps::installed()},
        {"arch", kArch},
        {"backends", backends_report()},
        {"browser", browser_ready()},
        {"browser_view", browser::available() && browser::engine() != browser::Engine::lightpanda},
        {"folders", folders_report(root)},
        {"github_feed", github_feed::capability()},
        {"models", model_catalog::snapshot()},
        {"platform", kPlatform},
        {"pr_actions", true},
        {"provider_keys", providers::server_key_names()},
        {"quick", true},
        {"room_answer_isolation", true},
        {"screen", screen::installed()},
        {"setup_scan", true},
        {"signing", git::workspace::signing_view()},
        {"slack_capture", slack_capture_report(root)},
        {"terminal", true},
        {"tools", tools_check::snapshot()},
        {"vault_refs", true},
        {"versions",
         {{"claude", claude_version ? nlohmann::json(*claude_version) : nlohmann::json(nullptr)},
          {"runner", std::string(build_version())}}},
        {"workspaces", workspaces::view()},
    };
    return report;
}

std::vector<std::string> claimable_kinds(bool conversation, bool quest) {
    std::vector<std::string> kinds;
    if (conversation) kinds.insert(kinds.end(), {"turn", "aside", "direct", "quick", "action"});
    if (quest) kinds.insert(kinds.end(), {"task", "followup", "review", "publish"});
    return kinds;
}

}  // namespace nubo::remote_runner
