#include "agent/src/world/mcp/catalog.hpp"

#include "agent/src/world/mcp/tool.hpp"
#include "core/env.hpp"
#include "core/http/headers.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>

namespace nubo::mcp {

namespace {

using Names = std::span<const std::string_view>;

constexpr std::string_view kMainCore[] = {"world_agents",  "list_tasks",  "create_task",     "start_task",
                                          "message_agent", "my_sessions", "message_session", "find_messages",
                                          "list_reports",  "get_report",  "write_report",    "features"};
constexpr std::string_view kTaskCore[] = {"my_quest",     "ask_agent",  "message_agent", "get_report",
                                          "write_report", "show_media", "features"};
constexpr std::string_view kQuickCore[] = {"world_agents",  "list_tasks",    "create_task",
                                           "message_agent", "find_messages", "list_reports",
                                           "get_report",    "write_report",  "features"};
constexpr std::string_view kAsideCore[] = {"world_agents", "list_tasks", "agent_activity", "find_messages",
                                           "list_reports", "get_report", "features"};
constexpr std::array<Names, 4> kCoreLists = {kMainCore, kTaskCore, kQuickCore, kAsideCore};

constexpr std::string_view kStopWords[] = {"an", "to",  "of",  "or",  "in",   "on",   "my",
                                           "me", "the", "for", "and", "tool", "tools"};

constexpr std::string_view kEveryToolHeader =
    "Every tool you can use besides the ones already in your list. Get full definitions with find_tools "
    "select:name1,name2.";
constexpr std::string_view kEmptySelectionHeader = "Name the tools after select:, for example select:create_canvas.";
constexpr std::string_view kMissingNamesTail =
    ". Run find_tools with words to search, or with no query to list everything.";
constexpr std::string_view kUnknownTail = " Run find_tools with words to search, or with no query to list them.";
constexpr std::string_view kSelectPrefix = "select:";
constexpr std::size_t kShownMatches = 6;
constexpr std::size_t kNearNames = 8;
constexpr std::size_t kSummaryChars = 90;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string_view description_of(const json& tool) {
    auto it = tool.find("description");
    return it != tool.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : "";
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    return fmt::format("{}", fmt::join(parts, sep));
}

// The score of one deferred tool for the words of a query.
int score_of(const json& tool, const std::vector<std::string>& query) {
    auto name = core::text::lower_ascii(name_of(tool));
    auto description = core::text::lower_ascii(description_of(tool));
    std::unordered_set<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto end = name.find('_', start);
        parts.insert(std::string_view(name).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    int score = 0;
    for (const auto& w : query) {
        if (w == name)
            score += 100;
        else if (parts.contains(w))
            score += 20;
        else if (name.find(w) != std::string::npos)
            score += 10;
        if (description.find(w) != std::string::npos) score += 2;
    }
    return score;
}

struct Ranked {
    const json* tool;
    int score;
};

// Highest first, equal ones by name; stable.
void rank(std::vector<Ranked>& ranked) {
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score) return a.score > b.score;
        return name_of(*a.tool) < name_of(*b.tool);
    });
}

json find_tools_tool(const Catalog& c, const std::vector<json>& tools) {
    std::vector<std::string> names;
    for (const auto& t : tools)
        if (!c.is_core(t)) names.emplace_back(name_of(t));
    auto description = fmt::format(
        "Look up more {} tools by what you want to do and get their full definitions, then run them with use_tool. "
        "Pass words or select:name1,name2. With no query it lists every tool with a one-line summary. Other tools "
        "you can use: {}.",
        c.label, join(names, ", "));
    return tool("find_tools", description,
                json::object({{"query", string_param("Words to look for, or select:name1,name2 for exact tools, or "
                                                     "empty for the full list")}}),
                {});
}

json use_tool_tool(const Catalog& c) {
    auto description = fmt::format(
        "Run one of the {} tools that find_tools returned. Pass its name and its arguments object exactly as its "
        "definition says. Tools already in your tool list are called directly.",
        c.label);
    return tool(
        "use_tool", description,
        json::object({{"name", string_param("The tool name")}, {"arguments", typed("object", "The tool's arguments")}}),
        {"name"});
}

// The catalogue's tools as its mode lists them. `tools` is the catalogue's own list or taken over
// from it, so the catalogue itself may no longer hold them.
std::vector<json> shaped(const Catalog& c, std::vector<json> tools) {
    switch (c.delivery) {
        case Delivery::full: return tools;
        case Delivery::native:
            for (auto& t : tools)
                if (c.is_core(t)) t["_meta"] = json{{"anthropic/alwaysLoad", true}};
            return tools;
        case Delivery::index: {
            bool gateway = std::any_of(tools.begin(), tools.end(), [&](const json& t) { return !c.is_core(t); });
            json find = gateway ? find_tools_tool(c, tools) : json();
            std::vector<json> out;
            for (auto& t : tools)
                if (c.is_core(t)) out.push_back(std::move(t));
            if (gateway) {
                out.push_back(std::move(find));
                out.push_back(use_tool_tool(c));
            }
            return out;
        }
    }
    return tools;
}

}  // namespace

std::string_view Delivery::name() const {
    switch (mode_) {
        case full:
            return "full";
        case native:
            return "native";
        case index:
            return "index";
    }
    return "full";
}

std::optional<Delivery> Delivery::parse(std::string_view text) {
    auto word = core::text::lower_ascii(core::text::trim(text));
    if (word == "full") return Delivery(full);
    if (word == "native") return Delivery(native);
    if (word == "index") return Delivery(index);
    return std::nullopt;
}

bool claude_model(std::string_view model) {
    auto name = core::text::lower_ascii(core::text::trim(model));
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() < 4) return false;
    for (std::string_view family : {"opus", "sonnet", "haiku", "fable", "claude", "best", "default"})
        if (name.starts_with(family)) return true;
    return false;
}

namespace {
// (major, minor, patch) of a version text; none when major or minor is missing or too large.
std::optional<std::array<std::uint64_t, 3>> version_numbers(std::string_view text) {
    text = core::text::trim(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    std::vector<std::string_view> runs;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        auto start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        runs.push_back(text.substr(start, i - start));
    }
    if (runs.size() < 2) return std::nullopt;
    auto major = core::env::parse_uint(runs[0]), minor = core::env::parse_uint(runs[1]);
    if (!major || !minor) return std::nullopt;
    std::uint64_t patch = runs.size() > 2 ? core::env::parse_uint(runs[2]).value_or(0) : 0;
    return std::array<std::uint64_t, 3>{*major, *minor, patch};
}
}  // namespace

Delivery delivery_for(std::string_view backend, std::string_view model, const std::optional<std::string>& claude_version,
                      bool first_party) {
    if (auto off = core::env::get("WORLD_TOOL_INDEX")) {
        auto v = core::text::trim(*off);
        if (v == "0" || v == "false" || v == "off") return Delivery::full;
    }
    if (backend == "codex") return Delivery::native;
    if (backend == "claude" && claude_version && claude_model(model) && first_party) {
        auto numbers = version_numbers(*claude_version);
        return numbers && *numbers >= std::array<std::uint64_t, 3>{2, 1, 7} ? Delivery::native : Delivery::index;
    }
    return Delivery::index;
}

Delivery Delivery::from_env() {
    auto setting = core::env::get("WORLD_TOOL_DELIVERY");
    return setting ? parse(*setting).value_or(Delivery(full)) : Delivery(full);
}

std::optional<Delivery> Delivery::of_message(const json& message) {
    if (!message.is_object()) return std::nullopt;
    auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return std::nullopt;
    auto meta = params->find("_meta");
    if (meta == params->end() || !meta->is_object()) return std::nullopt;
    auto mode = meta->find("nubo/tools");
    if (mode == meta->end() || !mode->is_string()) return std::nullopt;
    return parse(mode->get_ref<const std::string&>());
}

namespace {

bool has_method(const json& message, std::string_view method) {
    if (!message.is_object()) return false;
    auto m = message.find("method");
    return m != message.end() && m->is_string() && m->get_ref<const std::string&>() == method;
}

}  // namespace

void Delivery::stamp(json& message) const {
    if (!has_method(message, "tools/list") && !has_method(message, "tools/call")) return;
    if (!message.contains("params")) message["params"] = json::object();
    auto& params = message["params"];
    if (!params.is_object()) return;
    if (!params.contains("_meta")) params["_meta"] = json::object();
    auto& meta = params["_meta"];
    if (!meta.is_object()) return;
    meta["nubo/tools"] = std::string(name());
}

void unwrap_use_tool(json& message) {
    if (!has_method(message, "tools/call")) return;
    auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return;
    auto name = params->find("name");
    if (name == params->end() || !name->is_string() || name->get_ref<const std::string&>() != "use_tool") return;
    auto arguments = params->find("arguments");
    auto target = use_tool_target(arguments == params->end() ? json() : *arguments);
    if (target.name.empty() || target.name == "find_tools" || target.name == "use_tool") return;
    (*params)["name"] = std::move(target.name);
    (*params)["arguments"] = std::move(target.arguments);
}

std::string_view name_of(const json& tool) {
    if (!tool.is_object()) return "";
    auto it = tool.find("name");
    return it != tool.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : "";
}

bool Catalog::is_core(const json& tool) const {
    if (kind >= kCoreLists.size()) return false;
    auto core = kCoreLists[kind];
    return std::find(core.begin(), core.end(), name_of(tool)) != core.end();
}

std::vector<const json*> Catalog::deferred() const {
    std::vector<const json*> out;
    for (const auto& t : tools)
        if (!is_core(t)) out.push_back(&t);
    return out;
}

std::vector<json> Catalog::listed() const& { return shaped(*this, tools); }

std::vector<json> Catalog::listed() && { return shaped(*this, std::move(tools)); }

std::string Catalog::index_listing(std::string_view header) const {
    std::string out(header);
    out += "\n\n";
    bool first = true;
    for (const auto* t : deferred()) {
        if (!first) out += '\n';
        first = false;
        out += "- ";
        out += name_of(*t);
        out += ": ";
        out += summary(*t);
    }
    return out;
}

std::string Catalog::find(std::string_view query) const {
    auto q = core::text::trim(query);
    if (q.empty()) return index_listing(kEveryToolHeader);

    if (q.size() >= kSelectPrefix.size() && q.starts_with(kSelectPrefix)) {
        std::vector<std::string> found, missing;
        auto rest = q.substr(kSelectPrefix.size());
        for (std::size_t start = 0;;) {
            auto comma = rest.find(',', start);
            auto piece = core::text::trim(rest.substr(start, comma == std::string_view::npos ? comma : comma - start));
            if (!piece.empty()) {
                auto hit = std::find_if(tools.begin(), tools.end(), [&](const json& t) { return name_of(t) == piece; });
                if (hit != tools.end())
                    found.push_back(full_entry(*hit));
                else
                    missing.emplace_back(piece);
            }
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        if (found.empty() && missing.empty()) return index_listing(kEmptySelectionHeader);
        auto out = join(found, "\n\n");
        if (!missing.empty()) {
            if (!out.empty()) out += "\n\n";
            out += "No tool named ";
            out += join(missing, ", ");
            out += kMissingNamesTail;
        }
        return out;
    }

    for (const auto& t : tools)
        if (core::http::iequals(name_of(t), q)) return full_entry(t);

    auto query_words = words(q);
    std::vector<Ranked> ranked;
    for (const auto* t : deferred()) {
        auto score = score_of(*t, query_words);
        if (score > 0) ranked.push_back({t, score});
    }
    if (ranked.empty())
        return index_listing(fmt::format(
            "No tool matches \"{}\". Here is everything you can use besides the ones already in your list.", q));
    rank(ranked);
    auto shown = std::min(ranked.size(), kShownMatches);
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < shown; ++i) entries.push_back(full_entry(*ranked[i].tool));
    auto out = fmt::format("{} matching tools. Run one with use_tool.\n\n{}", shown, join(entries, "\n\n"));
    if (ranked.size() > shown) {
        std::vector<std::string> others;
        for (std::size_t i = shown; i < ranked.size(); ++i) others.emplace_back(name_of(*ranked[i].tool));
        out += "\n\nAlso matching: ";
        out += join(others, ", ");
        out += ". Get their definitions with find_tools select:name.";
    }
    return out;
}

std::vector<std::string> Catalog::near(std::string_view name) const {
    std::string spaced(name);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    auto name_words = words(spaced);
    std::vector<Ranked> ranked;
    for (const auto& t : tools) {
        auto tool_name = name_of(t);
        int count = 0;
        for (const auto& w : name_words)
            if (tool_name.find(w) != std::string_view::npos) ++count;
        if (count > 0) ranked.push_back({&t, count});
    }
    rank(ranked);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ranked.size() && i < kNearNames; ++i) out.emplace_back(name_of(*ranked[i].tool));
    return out;
}

std::string Catalog::unknown_note(std::string_view name) const {
    auto close = near(name);
    std::string suggestion;
    if (!close.empty()) suggestion = fmt::format(" Did you mean {}?", join(close, ", "));
    return fmt::format("There is no {} tool named \"{}\".{}{}", label, name, suggestion, kUnknownTail);
}

std::string summary(const json& tool) {
    auto text = core::text::trim(description_of(tool));
    if (auto stop = text.find(". "); stop != std::string_view::npos) text = text.substr(0, stop);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    if (core::text::count_code_points(text) <= kSummaryChars) return std::string(text);
    std::string out(core::text::trim_end(core::text::first_chars(text, kSummaryChars)));
    out += "...";
    return out;
}

std::string full_entry(const json& tool) {
    std::string out = "## ";
    out += name_of(tool);
    out += '\n';
    out += description_of(tool);
    out += "\ninputSchema: ";
    auto schema = tool.is_object() ? tool.find("inputSchema") : tool.end();
    out += tool.is_object() && schema != tool.end() ? schema->dump() : "{}";
    return out;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        if (!ascii_alnum(text[i])) {
            ++i;
            continue;
        }
        auto start = i;
        while (i < text.size() && ascii_alnum(text[i])) ++i;
        auto word = core::text::lower_ascii(text.substr(start, i - start));
        if (word.size() < 2 || std::find(std::begin(kStopWords), std::end(kStopWords), word) != std::end(kStopWords))
            continue;
        out.push_back(std::move(word));
    }
    return out;
}

UseToolTarget use_tool_target(const json& arguments) {
    UseToolTarget out{"", json::object()};
    if (!arguments.is_object()) return out;
    if (auto name = arguments.find("name"); name != arguments.end() && name->is_string())
        out.name = core::text::trim(name->get_ref<const std::string&>());
    auto args = arguments.find("arguments");
    if (args == arguments.end() || args->is_null()) return out;
    if (args->is_string()) {
        if (auto doc = core::json::parse(args->get_ref<const std::string&>(), core::json::Repeats::last_wins))
            out.arguments = std::move(doc->value());
        return out;
    }
    out.arguments = *args;
    return out;
}

}  // namespace nubo::mcp
