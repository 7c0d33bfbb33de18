#include "api/src/startup/config.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/env.hpp"
#include "core/files.hpp"
#include "core/json/path.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/yaml/node.hpp"
#include "core/yaml/read.hpp"

namespace nubo::startup::config {

namespace {

using core::json::member_path;
using core::yaml::Node;

using core::yaml::item_path;
using core::yaml::list;
using core::yaml::member;
using core::yaml::record;
using core::yaml::type_error;

// Text: any scalar as written, except an explicit null; a value written as nothing is "".
Result<std::string> text(const Node& n, const std::string& path) {
    if (n.is_null()) return fail(type_error(path, n, "text"));
    return core::yaml::scalar_text(n, path);
}

// Text or null: null, or a value written as nothing, is none.
Result<std::optional<std::string>> optional_text(const Node* n, const std::string& path) {
    if (!n || n->is_null() || n->is_empty()) return std::optional<std::string>{};
    return NUBO_TRY(text(*n, path));
}

// `entry` is the node of the whole record, whose position a missing key is reported at.
Result<std::string> required_text(const Node& entry, const Node* rec, std::string_view key, const std::string& path) {
    const Node* v = member(rec, key);
    if (!v) return fail(core::yaml::missing_key(path, entry, key));
    return text(*v, member_path(path, key));
}

Result<std::vector<RepoRef>> read_repos(const Node* top) {
    const auto path = member_path(core::json::kRootPath, "repos");
    auto items = NUBO_TRY(list(member(top, "repos"), path));
    std::vector<RepoRef> repos;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto entry_path = item_path(path, i);
        auto rec = NUBO_TRY(record(&items[i], entry_path));
        RepoRef repo;
        repo.repo = NUBO_TRY(required_text(items[i], rec, "repo", entry_path));
        const Node* branch = member(rec, "branch");
        repo.branch = branch ? NUBO_TRY(text(*branch, member_path(entry_path, "branch"))) : std::string(kDefaultBranch);
        repos.push_back(std::move(repo));
    }
    return repos;
}

Result<BackendConfig> read_backend(const Node& value, const std::string& path) {
    auto rec = NUBO_TRY(record(&value, path));
    BackendConfig backend;
    auto models_path = member_path(path, "models");
    auto models = NUBO_TRY(list(member(rec, "models"), models_path));
    for (std::size_t i = 0; i < models.size(); ++i) {
        backend.models.push_back(NUBO_TRY(text(models[i], item_path(models_path, i))));
    }
    backend.default_model =
        NUBO_TRY(optional_text(member(rec, "default_model"), member_path(path, "default_model")));
    return backend;
}

Result<std::vector<std::pair<std::string, BackendConfig>>> read_backends(const Node* top) {
    const auto agent_path = member_path(core::json::kRootPath, "agent");
    auto agent = NUBO_TRY(record(member(top, "agent"), agent_path));
    const auto path = member_path(agent_path, "backends");
    std::vector<std::pair<std::string, BackendConfig>> backends;
    const Node* map = member(agent, "backends");
    if (!map || map->is_empty()) return backends;
    if (!map->is_mapping()) return fail(type_error(path, *map, "a mapping"));
    for (const auto& e : map->entries) {
        auto name = NUBO_TRY(text(e.key, path));
        auto backend = NUBO_TRY(read_backend(e.value, member_path(path, name)));
        // A name given again replaces the earlier settings and keeps the earlier place.
        auto same = std::find_if(backends.begin(), backends.end(), [&](const auto& b) { return b.first == name; });
        if (same != backends.end()) same->second = std::move(backend);
        else backends.emplace_back(std::move(name), std::move(backend));
    }
    return backends;
}

// Skills and tool servers: lists of records with one required key, `name`.
template <class T>
Result<std::vector<T>> read_named(const Node* top, std::string_view key) {
    const auto path = member_path(core::json::kRootPath, key);
    auto items = NUBO_TRY(list(member(top, key), path));
    std::vector<T> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto entry_path = item_path(path, i);
        auto rec = NUBO_TRY(record(&items[i], entry_path));
        out.push_back(T{NUBO_TRY(required_text(items[i], rec, "name", entry_path))});
    }
    return out;
}

}  // namespace

const BackendConfig* ApiConfig::backend(std::string_view name) const {
    for (const auto& [n, b] : backends) {
        if (n == name) return &b;
    }
    return nullptr;
}

std::string ApiConfig::default_backend() const {
    return backends.empty() ? std::string(kDefaultBackend) : backends.front().first;
}

std::string ApiConfig::default_model(std::string_view backend_name) const {
    if (const auto* b = backend(backend_name); b && b->default_model) return *b->default_model;
    return std::string(backend_name == kCodexBackend ? kCodexModel : kDefaultModel);
}

Result<ApiConfig> parse(std::string_view yaml_text) {
    auto document = NUBO_TRY(core::yaml::parse(yaml_text));
    const Node* top = NUBO_TRY(record(document ? &*document : nullptr, std::string(core::json::kRootPath)));
    ApiConfig config;
    config.repos = NUBO_TRY(read_repos(top));
    config.backends = NUBO_TRY(read_backends(top));
    config.skills = NUBO_TRY(read_named<SkillRef>(top, "skills"));
    config.mcp_servers = NUBO_TRY(read_named<McpServerRef>(top, "mcp_servers"));
    return config;
}

Result<ApiConfig> load() {
    std::string path = core::env::get("CONFIG_PATH").value_or(std::string(kDefaultPath));
    auto text = core::files::read_file(path);
    if (!text || !core::valid_utf8(*text)) {
        core::log::warn(kLogTarget, "Config file not found at " + path + ", using defaults");
        return ApiConfig{};
    }
    auto config = parse(*text);
    if (!config) return fail(std::move(config.error()).add_context("config file " + path));
    return config;
}

std::string_view repo_name(std::string_view repo) {
    auto slash = repo.rfind('/');
    return slash == std::string_view::npos ? repo : repo.substr(slash + 1);
}

nlohmann::json repo_view(const RepoRef& repo) {
    return nlohmann::json{{"branch", repo.branch}, {"name", std::string(repo_name(repo.repo))}, {"repo", repo.repo}};
}

nlohmann::json repo_views(const std::vector<RepoRef>& repos, std::unordered_set<std::string>& listed) {
    auto out = nlohmann::json::array();
    for (const auto& repo : repos) {
        listed.insert(repo.repo);
        out.push_back(repo_view(repo));
    }
    return out;
}

}  // namespace nubo::startup::config
