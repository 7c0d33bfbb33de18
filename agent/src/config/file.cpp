#include "agent/src/config/file.hpp"

#include "core/files.hpp"
#include "core/json/path.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/yaml/node.hpp"
#include "core/yaml/read.hpp"

#include <algorithm>
#include <span>

namespace nubo::config {

namespace {

using core::json::member_path;
using core::yaml::item_path;
using core::yaml::list;
using core::yaml::member;
using core::yaml::Node;
using core::yaml::record;
using core::yaml::scalar_text;
using core::yaml::type_error;

constexpr std::string_view kNoDocument = "the file holds no YAML document";
constexpr std::string_view kFrontMatterMark = "---";

// Where a text is required, any scalar counts as its written text, "~" included.
Result<std::string> required_text(const Node& entry, const Node* rec, std::string_view key, const std::string& path) {
    const Node* v = member(rec, key);
    if (!v) return fail(core::yaml::missing_key(path, entry, key));
    return scalar_text(*v, member_path(path, key));
}

// Where a text is optional, null and nothing written mean absent.
Result<std::optional<std::string>> optional_text(const Node* rec, std::string_view key, const std::string& path) {
    const Node* v = member(rec, key);
    if (!v || v->is_null() || v->is_empty()) return std::optional<std::string>{};
    return NUBO_TRY(scalar_text(*v, member_path(path, key)));
}

Result<std::vector<std::string>> texts(const Node* rec, std::string_view key, const std::string& path) {
    auto list_path = member_path(path, key);
    auto items = NUBO_TRY(list(member(rec, key), list_path));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < items.size(); ++i) out.push_back(NUBO_TRY(scalar_text(items[i], item_path(list_path, i))));
    return out;
}

Result<std::map<std::string, std::string>> text_map(const Node* rec, std::string_view key, const std::string& path) {
    auto map_path = member_path(path, key);
    const Node* map = NUBO_TRY(record(member(rec, key), map_path));
    std::map<std::string, std::string> out;
    if (!map) return out;
    for (const auto& e : map->entries) {
        auto name = NUBO_TRY(scalar_text(e.key, map_path));
        out[name] = NUBO_TRY(scalar_text(e.value, member_path(map_path, name)));
    }
    return out;
}

// Each entry of a list of records, read by `read(entry, record, entry_path)`.
template <class T, class F>
Result<std::vector<T>> records(const Node* top, std::string_view key, F read) {
    const auto path = member_path(core::json::kRootPath, key);
    auto items = NUBO_TRY(list(member(top, key), path));
    std::vector<T> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto entry_path = item_path(path, i);
        const Node* rec = NUBO_TRY(record(&items[i], entry_path));
        out.push_back(NUBO_TRY(read(items[i], rec, entry_path)));
    }
    return out;
}

Result<RepoConfig> read_repo(const Node& entry, const Node* rec, const std::string& path) {
    RepoConfig repo;
    repo.repo = NUBO_TRY(required_text(entry, rec, "repo", path));
    const Node* branch = member(rec, "branch");
    repo.branch = branch ? NUBO_TRY(scalar_text(*branch, member_path(path, "branch"))) : std::string(default_branch());
    return repo;
}

Result<Skill> read_skill(const Node& entry, const Node* rec, const std::string& path) {
    Skill skill;
    skill.name = NUBO_TRY(required_text(entry, rec, "name", path));
    skill.description = NUBO_TRY(required_text(entry, rec, "description", path));
    skill.command = NUBO_TRY(optional_text(rec, "command", path));
    skill.prompt = NUBO_TRY(optional_text(rec, "prompt", path));
    return skill;
}

Result<McpServer> read_server(const Node& entry, const Node* rec, const std::string& path) {
    McpServer server;
    server.name = NUBO_TRY(required_text(entry, rec, "name", path));
    server.command = NUBO_TRY(optional_text(rec, "command", path));
    server.args = NUBO_TRY(texts(rec, "args", path));
    server.env = NUBO_TRY(text_map(rec, "env", path));
    server.type = NUBO_TRY(optional_text(rec, "type", path));
    server.url = NUBO_TRY(optional_text(rec, "url", path));
    return server;
}

// No agent section: no back-ends. A section without `backends`, or with nothing in it: the
// built-in list. `backends:` with nothing after it: none.
Result<std::vector<std::string>> read_backends(const Node* top) {
    const Node* agent_node = member(top, "agent");
    if (!agent_node) return std::vector<std::string>{};
    const auto agent_path = member_path(core::json::kRootPath, "agent");
    const Node* agent = NUBO_TRY(record(agent_node, agent_path));
    const Node* map = member(agent, "backends");
    if (!map) return default_backends();
    const auto path = member_path(agent_path, "backends");
    std::vector<std::string> names;
    if (map->is_empty()) return names;
    if (!map->is_mapping()) return fail(type_error(path, *map, "a mapping"));
    for (const auto& e : map->entries) {
        auto name = NUBO_TRY(scalar_text(e.key, path));
        // An entry's settings are not the agent program's: any mapping, or nothing, will do.
        if (!e.value.is_mapping() && !e.value.is_empty())
            return fail(type_error(member_path(path, name), e.value, "a mapping"));
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

Result<std::optional<SigningFileConfig>> read_signing(const Node* top) {
    const Node* node = member(top, "signing");
    if (!node || node->is_null() || node->is_empty()) return std::optional<SigningFileConfig>{};
    const auto path = member_path(core::json::kRootPath, "signing");
    const Node* rec = NUBO_TRY(record(node, path));
    SigningFileConfig signing;
    signing.ssh_key_path = NUBO_TRY(required_text(*node, rec, "ssh_key_path", path));
    signing.allowed_signers_path = NUBO_TRY(optional_text(rec, "allowed_signers_path", path));
    return signing;
}

}  // namespace

std::vector<std::string> default_backends() { return {"claude", "codex", "cursor", "grok"}; }

std::string_view default_branch() { return "main"; }

Result<ConfigFile> parse_config_file(std::string_view text) {
    auto document = NUBO_TRY(core::yaml::parse(text));
    if (!document) return fail(std::string(kNoDocument));
    const Node* top = NUBO_TRY(record(&*document, core::json::kRootPath));
    ConfigFile file;
    file.repos = NUBO_TRY(records<RepoConfig>(top, "repos", read_repo));
    file.backends = NUBO_TRY(read_backends(top));
    file.skills = NUBO_TRY(records<Skill>(top, "skills", read_skill));
    file.mcp_servers = NUBO_TRY(records<McpServer>(top, "mcp_servers", read_server));
    file.signing = NUBO_TRY(read_signing(top));
    return file;
}

Result<Skill> parse_skill_file(std::string name, std::string_view text) {
    Skill skill;
    skill.name = std::move(name);
    auto close = text.starts_with(kFrontMatterMark) ? text.find(kFrontMatterMark, kFrontMatterMark.size())
                                                    : std::string_view::npos;
    if (close == std::string_view::npos) {
        skill.prompt = std::string(text);
        return skill;
    }
    auto front = text.substr(kFrontMatterMark.size(), close - kFrontMatterMark.size());
    auto document = NUBO_TRY(core::yaml::parse(front));
    if (!document) return fail(std::string(kNoDocument));
    const std::string path(core::json::kRootPath);
    const Node* rec = NUBO_TRY(record(&*document, path));
    skill.description = NUBO_TRY(optional_text(rec, "description", path)).value_or("");
    skill.command = NUBO_TRY(optional_text(rec, "command", path));
    auto body = core::text::trim(text.substr(close + kFrontMatterMark.size()));
    if (!body.empty()) skill.prompt = std::string(body);
    return skill;
}

Result<Skill> load_skill_file(const std::filesystem::path& path) {
    auto text = NUBO_TRY(core::files::read_file(path.string()));
    if (!core::valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    auto stem = path.stem().string();
    return parse_skill_file(core::valid_utf8(stem) ? stem : "unknown", text);
}

SkillText kit_text(const Skill& skill) {
    SkillText out{skill.name, skill.description, skill.prompt.value_or("")};
    if (skill.command) out.body += "\n\nCommand: `" + *skill.command + "`";
    return out;
}

}  // namespace nubo::config
