#pragma once
// What a setup scan suggests (a team, skills, rules, tool servers, repositories and starting
// notes), which of the items the person picked on the suggestions card, and what the agent says
// once the picked items are created.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::setup_scan {

// Who a skill or note is for when the suggestion does not say, and a rule's scope likewise.
std::string main_agent();
std::string work_scope();

// Every record reads a missing member as its default, refuses null where a text or list is due,
// and writes every member in field order.
struct Seat {
    std::string id{};
    std::string seat{};
    std::optional<std::string> cli{};
    std::optional<std::string> model{};
    std::vector<std::string> repos{};
    std::string reason{};
    static Seat read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const Seat&) const = default;
};
struct Skill {
    std::string id{};
    std::string name{};
    std::string description{};
    std::string body{};
    std::string agent = main_agent();
    std::string reason{};
    static Skill read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const Skill&) const = default;
};
struct Rule {
    std::string id{};
    std::string scope = work_scope();
    std::string text{};
    std::string source{};
    std::string reason{};
    static Rule read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const Rule&) const = default;
};
struct McpServer {
    std::string id{};
    std::string name{};
    nlohmann::json definition{};  // as given, null included
    std::string source{};
    std::string reason{};
    static McpServer read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const McpServer&) const = default;
};
struct Repo {
    std::string id{};
    std::string repo{};
    std::string reason{};
    static Repo read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const Repo&) const = default;
};
struct Note {
    std::string id{};
    std::string agent = main_agent();
    std::string text{};
    std::string reason{};
    static Note read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const Note&) const = default;
};

struct Suggestions {
    std::string summary{};
    std::vector<Seat> team{};
    std::vector<Skill> skills{};
    std::vector<Rule> rules{};
    std::vector<McpServer> mcp_servers{};
    std::vector<Repo> repos{};
    std::vector<Note> notes{};
    static Suggestions read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const Suggestions&) const = default;
};

// The item ids ticked on the suggestions card ("- pick.<id>: true" lines), each "pick." prefix
// taken off; a set, in no particular order.
std::vector<std::string> picked_ids(std::string_view answer);

// The seats and repositories whose ids were picked, in the suggestions' order, each once.
std::vector<Seat> picked_seats(const Suggestions& suggestions, const std::vector<std::string>& picked);
std::vector<Repo> picked_repos(const Suggestions& suggestions, const std::vector<std::string>& picked);

// What creating the picked items did.
struct Applied {
    std::vector<std::string> done{};      // phrases that read after "I created"
    std::vector<std::string> problems{};  // whole sentences
    bool team = false;                    // the built starter team has members
    // The agent's reply: what was created, each problem, and where to change it all.
    std::string message() const;
};

}  // namespace nubo::setup_scan
