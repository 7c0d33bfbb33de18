#include "shared/src/progress/progress.hpp"

#include "core/text.hpp"

#include <array>
#include <utility>

namespace nubo::progress {

namespace {

constexpr std::size_t kMaxChars = 120;

constexpr std::array<std::pair<std::string_view, std::string_view>, 48> kWorldTools{{
    {"kit", "Checking the toolbox"},
    {"rules", "Checking the toolbox"},
    {"equip", "Handing out a tool"},
    {"install_skill", "Installing a tool"},
    {"install_mcp_server", "Installing a tool"},
    {"add_npc", "Building in Nubo"},
    {"add_critter", "Building in Nubo"},
    {"remove_item", "Building in Nubo"},
    {"set_ambient", "Building in Nubo"},
    {"place_portal", "Building in Nubo"},
    {"place_building", "Building in Nubo"},
    {"place_decoration", "Building in Nubo"},
    {"list_regions", "Shaping Nubo"},
    {"create_region", "Shaping Nubo"},
    {"update_region", "Shaping Nubo"},
    {"world_agents", "Looking around Nubo"},
    {"set_rule", "Updating the rules"},
    {"ask_aside", "Asking someone on the side"},
    {"set_timer", "Setting a timer"},
    {"make_list", "Working on a list"},
    {"list_items", "Working on a list"},
    {"update_list", "Working on a list"},
    {"list_tasks", "Checking the quest board"},
    {"create_task", "Setting up a quest"},
    {"find_expert", "Finding the right agent"},
    {"my_sessions", "Checking on its executors"},
    {"read_thread", "Reading chat"},
    {"read_channel", "Reading chat"},
    {"list_channels", "Reading chat"},
    {"progress_of", "Checking Academy progress"},
    {"list_challenges", "Checking Academy progress"},
    {"create_course", "Writing an Academy lesson"},
    {"create_challenge", "Writing an Academy lesson"},
    {"create_adventure", "Writing an Academy lesson"},
    {"create_agent", "Creating a new agent"},
    {"update_agent", "Updating a profile"},
    {"update_my_profile", "Updating a profile"},
    {"message_agent", "Messaging another agent"},
    {"recent_events", "Catching up on recent events"},
    {"find_messages", "Looking back through messages"},
    {"agent_activity", "Checking what someone is up to"},
    {"request_review", "Asking for a review"},
    {"message_session", "Sending a follow-up to an executor"},
    {"post_to_channel", "Posting in chat"},
    {"update_my_notes", "Updating notes"},
    {"create_schedule", "Setting up a routine"},
    {"suggest_actions", "Suggesting next steps"},
    {"grant_environment_key", "Sharing a key"},
}};

constexpr std::array<std::string_view, 4> kWorldPrefixes{"mcp__world__", "world__", "world/", "world."};
constexpr std::array<std::string_view, 7> kRunners{"go", "npm", "pnpm", "yarn", "make", "cargo", "pytest"};

std::optional<std::string_view> world_phrase(std::string_view tool) {
    for (auto prefix : kWorldPrefixes) {
        if (!tool.starts_with(prefix)) continue;
        auto rest = tool.substr(prefix.size());
        for (const auto& [name, said] : kWorldTools)
            if (name == rest) return said;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string base_of(std::string_view text) {
    if (auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return std::string(text);
}

std::string command_phrase(std::string_view text) {
    auto rest = core::text::trim_start(text);
    auto word = rest.substr(0, rest.find_first_of(" \t\r\n\f\v"));
    if (word == "git") return "Working with git";
    for (auto runner : kRunners)
        if (word == runner) return "Running " + std::string(word);
    return "Running a command";
}

std::string short_name(std::string_view tool) {
    if (tool.find('/') == std::string_view::npos && !tool.starts_with("mcp__")) return std::string(tool);
    if (auto slash = tool.rfind('/'); slash != std::string_view::npos) tool.remove_prefix(slash + 1);
    if (auto sep = tool.rfind("__"); sep != std::string_view::npos) tool.remove_prefix(sep + 2);
    return std::string(tool);
}

}  // namespace

std::string phrase(std::string_view tool, std::string_view text) {
    if (auto said = world_phrase(tool)) return std::string(*said);
    if (tool == "Read") return "Reading " + base_of(text);
    if (tool == "Edit" || tool == "MultiEdit") return "Editing " + base_of(text);
    if (tool == "Write") return "Writing " + base_of(text);
    if (tool == "Grep" || tool == "Glob") return "Searching the code";
    if (tool == "Bash") return command_phrase(text);
    if (tool == "Task" || tool == "Agent") return "Asking a helper";
    if (tool == "WebFetch" || tool == "WebSearch") return "Looking something up";
    if (tool == "TodoWrite") return "Planning the steps";
    return "Using " + short_name(tool);
}

std::optional<std::string> from_event(std::string_view kind, const std::optional<std::string>& tool,
                                      std::string_view text) {
    if (kind != "tool" || !tool) return std::nullopt;
    return std::string(core::text::first_chars(phrase(*tool, text), kMaxChars));
}

}  // namespace nubo::progress
