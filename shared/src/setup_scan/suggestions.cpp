#include "shared/src/setup_scan/suggestions.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shared/src/setup_scan/scan_answer.hpp"
#include "shared/src/setup_scan/scan_request.hpp"

#include <algorithm>

namespace nubo::setup_scan {

namespace {

constexpr std::string_view kPickPrefix = "pick.";
constexpr std::string_view kNothingPicked =
    "Nothing was picked, so I created nothing. Ask me to look at your setup again any time.";
constexpr std::string_view kChangeLater = "Everything can be changed or removed later in Kit, Rules and Residents.";

bool picked(const std::vector<std::string>& ids, const std::string& id) {
    return std::ranges::find(ids, id) != ids.end();
}

template <class T>
std::vector<T> chosen(const std::vector<T>& items, const std::vector<std::string>& ids) {
    std::vector<T> out;
    for (const auto& item : items)
        if (picked(ids, item.id)) out.push_back(item);
    return out;
}

}  // namespace

std::string main_agent() { return "main"; }
std::string work_scope() { return "work"; }

Seat Seat::read_json(core::json::Reader& r) {
    Seat s;
    s.id = r.defaulted<std::string>("id");
    s.seat = r.required<std::string>("seat");
    s.cli = r.optional<std::string>("cli");
    s.model = r.optional<std::string>("model");
    s.repos = r.defaulted<std::vector<std::string>>("repos");
    s.reason = r.defaulted<std::string>("reason");
    return s;
}
void Seat::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("seat", seat)
        .field("cli", cli)
        .field("model", model)
        .field("repos", repos)
        .field("reason", reason);
}

Skill Skill::read_json(core::json::Reader& r) {
    Skill s;
    s.id = r.defaulted<std::string>("id");
    s.name = r.required<std::string>("name");
    s.description = r.defaulted<std::string>("description");
    s.body = r.required<std::string>("body");
    s.agent = r.defaulted<std::string>("agent", main_agent());
    s.reason = r.defaulted<std::string>("reason");
    return s;
}
void Skill::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("name", name)
        .field("description", description)
        .field("body", body)
        .field("agent", agent)
        .field("reason", reason);
}

Rule Rule::read_json(core::json::Reader& r) {
    Rule s;
    s.id = r.defaulted<std::string>("id");
    s.scope = r.defaulted<std::string>("scope", work_scope());
    s.text = r.required<std::string>("text");
    s.source = r.defaulted<std::string>("source");
    s.reason = r.defaulted<std::string>("reason");
    return s;
}
void Rule::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id).field("scope", scope).field("text", text).field("source", source).field("reason", reason);
}

McpServer McpServer::read_json(core::json::Reader& r) {
    McpServer s;
    s.id = r.defaulted<std::string>("id");
    s.name = r.required<std::string>("name");
    s.definition = r.required<nlohmann::json>("definition");
    s.source = r.defaulted<std::string>("source");
    s.reason = r.defaulted<std::string>("reason");
    return s;
}
void McpServer::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("name", name)
        .field("definition", definition)
        .field("source", source)
        .field("reason", reason);
}

Repo Repo::read_json(core::json::Reader& r) {
    Repo s;
    s.id = r.defaulted<std::string>("id");
    s.repo = r.required<std::string>("repo");
    s.reason = r.defaulted<std::string>("reason");
    return s;
}
void Repo::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id).field("repo", repo).field("reason", reason);
}

Note Note::read_json(core::json::Reader& r) {
    Note s;
    s.id = r.defaulted<std::string>("id");
    s.agent = r.defaulted<std::string>("agent", main_agent());
    s.text = r.required<std::string>("text");
    s.reason = r.defaulted<std::string>("reason");
    return s;
}
void Note::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id).field("agent", agent).field("text", text).field("reason", reason);
}

Suggestions Suggestions::read_json(core::json::Reader& r) {
    Suggestions s;
    s.summary = r.defaulted<std::string>("summary");
    s.team = r.defaulted<std::vector<Seat>>("team");
    s.skills = r.defaulted<std::vector<Skill>>("skills");
    s.rules = r.defaulted<std::vector<Rule>>("rules");
    s.mcp_servers = r.defaulted<std::vector<McpServer>>("mcp_servers");
    s.repos = r.defaulted<std::vector<Repo>>("repos");
    s.notes = r.defaulted<std::vector<Note>>("notes");
    return s;
}
void Suggestions::write_json(core::json::ObjectWriter& w) const {
    w.field("summary", summary)
        .field("team", team)
        .field("skills", skills)
        .field("rules", rules)
        .field("mcp_servers", mcp_servers)
        .field("repos", repos)
        .field("notes", notes);
}

std::vector<std::string> picked_ids(std::string_view answer) {
    std::vector<std::string> out;
    for (auto& [key, value] : answer_lines(answer)) {
        if (!key.starts_with(kPickPrefix) || value != "true") continue;
        std::string_view id = key;
        while (id.starts_with(kPickPrefix)) id.remove_prefix(kPickPrefix.size());
        out.emplace_back(id);
    }
    return out;
}

std::vector<Seat> picked_seats(const Suggestions& suggestions, const std::vector<std::string>& ids) {
    return chosen(suggestions.team, ids);
}
std::vector<Repo> picked_repos(const Suggestions& suggestions, const std::vector<std::string>& ids) {
    return chosen(suggestions.repos, ids);
}

std::string Applied::message() const {
    if (done.empty() && problems.empty()) return std::string(kNothingPicked);
    std::vector<std::string> lines;
    if (!done.empty()) lines.push_back("Done. I created " + list(done, "and") + ".");
    lines.insert(lines.end(), problems.begin(), problems.end());
    lines.emplace_back(kChangeLater);
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

}  // namespace nubo::setup_scan
