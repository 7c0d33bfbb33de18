#include "shared/src/setup_scan/suggestion_check.hpp"

#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/kit/skills.hpp"
#include "shared/src/setup_scan/scan_redaction.hpp"

#include <algorithm>
#include <array>

namespace nubo::setup_scan {

namespace {

constexpr std::size_t kMostSeats = 5, kMostSkills = 5, kMostRules = 6, kMostServers = 8, kMostRepos = 8,
                      kMostNotes = 6;
constexpr std::size_t kSeatRepos = 4;
constexpr std::size_t kSummaryChars = 400, kReasonChars = 200, kRuleChars = 600, kRuleSourceChars = 120,
                      kServerSourceChars = 60, kNoteChars = 1000;
constexpr std::size_t kSkillFileBytes = 8192;
constexpr std::size_t kModelBytes = 80;
constexpr std::size_t kNameChars = 40;
constexpr std::size_t kRepoPartBytes = 100;
constexpr std::size_t kRecordBytes = 49152;

constexpr std::array<std::string_view, 3> kSeatKeys = {"coder-1", "coder-2", "reviewer"};
constexpr std::array<std::string_view, 5> kClis = {"claude", "codex", "cursor", "omp", "opencode"};

std::string lowered(std::string_view text) { return core::text::lower(core::text::trim(text)); }

std::string numbered(char kind, std::size_t n) { return kind + std::to_string(n); }

bool has_white_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size())
        if (core::text::is_white_space(core::text::next_code_point(text, i))) return true;
    return false;
}

std::optional<std::string> clean_model(const std::optional<std::string>& model) {
    if (!model) return std::nullopt;
    std::string m(core::text::trim(*model));
    if (m.empty() || m.size() > kModelBytes || m.starts_with('-') || has_white_space(m)) return std::nullopt;
    return m;
}

bool repo_part(std::string_view part) {
    if (part.empty() || part.size() > kRepoPartBytes || part == "." || part == "..") return false;
    return std::ranges::all_of(part, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

bool same_ascii_case(std::string_view a, std::string_view b) {
    return core::text::lower_ascii(a) == core::text::lower_ascii(b);
}

std::string trim_dashes(std::string_view text) {
    auto first = text.find_first_not_of('-');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of('-') - first + 1));
}

// The checked record written as compact text fits the budget; the last skill, else note, else
// rule, else server goes until it does.
void fit_budget(Suggestions& s) {
    while (core::json::to_text(s).size() > kRecordBytes) {
        if (!s.skills.empty()) s.skills.pop_back();
        else if (!s.notes.empty()) s.notes.pop_back();
        else if (!s.rules.empty()) s.rules.pop_back();
        else if (!s.mcp_servers.empty()) s.mcp_servers.pop_back();
        else return;
    }
}

}  // namespace

std::string safe_name(std::string_view name) {
    auto text = lowered(name);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = core::text::next_code_point(text, i);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') out += static_cast<char>(c);
        else if (!out.empty() && !out.ends_with('-')) out += '-';
    }
    out = trim_dashes(out);
    return trim_dashes(out.substr(0, kNameChars));
}

std::string agent_key(std::string_view agent) {
    auto key = lowered(agent);
    return std::ranges::find(kSeatKeys, key) != kSeatKeys.end() ? key : main_agent();
}

std::optional<std::string> clean_repo(std::string_view repo) {
    std::string text(core::text::trim(repo));
    while (text.ends_with('/')) text.pop_back();
    while (text.ends_with(".git")) text.resize(text.size() - 4);
    for (std::string_view start : {"https://", "http://", "ssh://", "git@", "www."})
        if (text.starts_with(start)) text.erase(0, start.size());
    const std::string host = kit::github_host();
    if (auto at = text.find(host + ":"); at != std::string::npos) text[at + host.size()] = '/';
    if (text.starts_with(host + "/")) text.erase(0, host.size() + 1);
    auto slash = text.find('/');
    if (slash == std::string::npos || text.find('/', slash + 1) != std::string::npos) return std::nullopt;
    auto owner = std::string_view(text).substr(0, slash), name = std::string_view(text).substr(slash + 1);
    if (!repo_part(owner) || !repo_part(name)) return std::nullopt;
    return text;
}

std::string skill_markdown(std::string_view name, std::string_view description, std::string_view text) {
    std::string_view body = text;
    auto lead = core::text::trim_start(text);
    if (lead.starts_with("---")) {
        auto close = lead.find("\n---", 3);
        if (close != std::string_view::npos && !kit::parse_skill_markdown(text).body.empty()) {
            body = lead.substr(close + 4);
            while (!body.empty() && (body.front() == '\r' || body.front() == '\n' || body.front() == '-'))
                body.remove_prefix(1);
        }
    }
    std::string one_line_description(description);
    std::ranges::replace(one_line_description, '\n', ' ');
    return "---\nname: " + std::string(name) + "\ndescription: " + one_line_description + "\n---\n" +
           std::string(core::text::trim(body)) + "\n";
}

Suggestions check(Suggestions in) {
    Suggestions out;
    out.summary = plain(in.summary, kSummaryChars);

    for (auto& seat : in.team) {
        auto key = lowered(seat.seat);
        if (std::ranges::find(kSeatKeys, key) == kSeatKeys.end() || out.team.size() >= kMostSeats ||
            std::ranges::any_of(out.team, [&](const Seat& kept) { return kept.seat == key; }))
            continue;
        std::optional<std::string> cli;
        if (seat.cli) {
            auto c = lowered(*seat.cli);
            if (std::ranges::find(kClis, c) != kClis.end()) cli = c;
        }
        Seat kept{.id = numbered('t', out.team.size() + 1),
                  .seat = key,
                  .cli = cli,
                  .model = clean_model(seat.model),
                  .reason = one_line(seat.reason, kReasonChars)};
        for (const auto& repo : seat.repos) {
            if (kept.repos.size() >= kSeatRepos) break;
            if (auto clean = clean_repo(repo)) kept.repos.push_back(*clean);
        }
        out.team.push_back(std::move(kept));
    }

    for (auto& skill : in.skills) {
        auto name = safe_name(skill.name);
        if (name.empty() || name == "world" || name.ends_with("-notes") || out.skills.size() >= kMostSkills ||
            core::text::trim(skill.body).empty() ||
            std::ranges::any_of(out.skills, [&](const Skill& kept) { return kept.name == name; }))
            continue;
        auto description = core::text::trim(skill.description).empty() ? one_line(skill.reason, kReasonChars)
                                                                        : one_line(skill.description, kReasonChars);
        auto file = skill_markdown(name, description, scrub(core::text::trim(skill.body)));
        if (file.size() > kSkillFileBytes) continue;
        out.skills.push_back(Skill{.id = numbered('s', out.skills.size() + 1),
                                   .name = name,
                                   .description = description,
                                   .body = std::move(file),
                                   .agent = agent_key(skill.agent),
                                   .reason = one_line(skill.reason, kReasonChars)});
    }

    for (auto& rule : in.rules) {
        auto text = plain(rule.text, kRuleChars);
        if (text.empty() || out.rules.size() >= kMostRules ||
            std::ranges::any_of(out.rules, [&](const Rule& kept) { return kept.text == text; }))
            continue;
        out.rules.push_back(Rule{.id = numbered('r', out.rules.size() + 1),
                                 .scope = core::text::trim(rule.scope) == "talk" ? "talk" : work_scope(),
                                 .text = std::move(text),
                                 .source = one_line(rule.source, kRuleSourceChars),
                                 .reason = one_line(rule.reason, kReasonChars)});
    }

    for (auto& server : in.mcp_servers) {
        auto name = safe_name(server.name);
        if (name.empty() || name == "world" || out.mcp_servers.size() >= kMostServers ||
            std::ranges::any_of(out.mcp_servers, [&](const McpServer& kept) { return kept.name == name; }))
            continue;
        auto definition = redact_server(name, server.definition);
        if (!definition) continue;
        out.mcp_servers.push_back(McpServer{.id = numbered('m', out.mcp_servers.size() + 1),
                                            .name = name,
                                            .definition = std::move(*definition),
                                            .source = one_line(server.source, kServerSourceChars),
                                            .reason = one_line(server.reason, kReasonChars)});
    }

    for (auto& repo : in.repos) {
        auto clean = clean_repo(repo.repo);
        if (!clean || out.repos.size() >= kMostRepos ||
            std::ranges::any_of(out.repos, [&](const Repo& kept) { return same_ascii_case(kept.repo, *clean); }))
            continue;
        out.repos.push_back(Repo{.id = numbered('p', out.repos.size() + 1),
                                 .repo = *clean,
                                 .reason = one_line(repo.reason, kReasonChars)});
    }

    for (auto& note : in.notes) {
        auto text = plain(note.text, kNoteChars);
        if (text.empty() || out.notes.size() >= kMostNotes) continue;
        out.notes.push_back(Note{.id = numbered('n', out.notes.size() + 1),
                                 .agent = agent_key(note.agent),
                                 .text = std::move(text),
                                 .reason = one_line(note.reason, kReasonChars)});
    }

    fit_budget(out);
    return out;
}

}  // namespace nubo::setup_scan
