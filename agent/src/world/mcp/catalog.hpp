#pragma once
// How one request gets its session's tools: every definition whole ("full"), every definition
// with the session's core tools marked to load up front ("native"), or only the core tools plus
// find_tools, which searches the rest, and use_tool, which runs one of them ("index").
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::mcp {

using nlohmann::json;

class Delivery {
public:
    enum Mode : std::uint8_t { full, native, index };

    constexpr Delivery(Mode mode = full) : mode_(mode) {}
    constexpr operator Mode() const { return mode_; }
    // "full", "native" or "index".
    std::string_view name() const;

    // The mode a text names: trimmed of white space, ASCII case folded, the whole word.
    static std::optional<Delivery> parse(std::string_view text);
    // The mode a request names under "params"."_meta"."nubo/tools"; none when it names none.
    static std::optional<Delivery> of_message(const json& message);
    // Marks a tools/list or tools/call request with this mode, where of_message reads it; a
    // request whose params or _meta is not an object stays as it is.
    void stamp(json& message) const;
    // The mode WORLD_TOOL_DELIVERY names; full when it names none.
    static Delivery from_env();

private:
    Mode mode_;
};

// Whether a model name qualifies for native tool search: its last "/" piece, trimmed and lower
// case, at least 4 characters and starting with a Claude family name, "best" or "default".
bool claude_model(std::string_view model);
// How tools reach a back-end's model: full when WORLD_TOOL_INDEX is "0", "false" or "off"; native
// for codex, and for claude 2.1.7 or later with a qualifying model on Anthropic's own API; the
// catalogue otherwise.
Delivery delivery_for(std::string_view backend, std::string_view model, const std::optional<std::string>& claude_version,
                      bool first_party);

// What a use_tool call asks for: the target's name and the arguments to call it with.
struct UseToolTarget {
    std::string name;
    json arguments;
};

// One request's view of a session's tools. `kind` picks the core list: 0 main turn, 1 task
// session, 2 quick chat, 3 aside; any other value has none, so every tool is deferred.
struct Catalog {
    std::vector<json> tools;
    std::string label;
    Delivery delivery;
    std::uint8_t kind = 0;

    // The tools/list answer in this catalogue's mode; a catalogue about to go hands its tools over.
    std::vector<json> listed() const&;
    std::vector<json> listed() &&;
    // The tools that are not core, in catalogue order.
    std::vector<const json*> deferred() const;
    bool is_core(const json& tool) const;
    // The text answer of a find_tools call.
    std::string find(std::string_view query) const;
    // "- name: summary" per deferred tool under a header and an empty line.
    std::string index_listing(std::string_view header) const;
    // Up to 8 names of catalogue tools that share words with a name.
    std::vector<std::string> near(std::string_view name) const;
    // The answer to a call of a tool that does not exist.
    std::string unknown_note(std::string_view name) const;
};

// The definition's "name" when it is a string, else empty.
std::string_view name_of(const json& tool);
// The first sentence of the description, shortened to 90 characters.
std::string summary(const json& tool);
// "## name", the description and the input schema as compact JSON.
std::string full_entry(const json& tool);
// The runs of ASCII letters and digits, lower case, without one-letter runs and stop words.
std::vector<std::string> words(std::string_view text);
// The target of a use_tool call, unchecked: the trimmed "name" and its "arguments" (a JSON text
// is read as JSON; absent, null or unreadable gives an empty object).
UseToolTarget use_tool_target(const json& arguments);
// Makes a tools/call of use_tool whose target is a real tool a direct call of that tool.
void unwrap_use_tool(json& message);

}  // namespace nubo::mcp
