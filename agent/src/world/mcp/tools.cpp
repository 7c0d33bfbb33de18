// Which tools a run sees: the main set, then the families and sets, in a fixed order under fixed
// conditions, filtered by the kind of session. One rule decides listing and calling.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/server.hpp"
#include "shared/src/backends/backends.hpp"

#include <algorithm>
#include <set>

namespace nubo::mcp {

namespace {

// What a task session may list and call. read_practice and list_practice have no definition of
// their own; the practice family serves them.
constexpr std::string_view kTaskAllowList[] = {
    "world_agents",    "share_link",      "read_docs",        "show_media",          "get_upload",
    "agent_activity",  "message_agent",   "list_tasks",       "subscriptions",       "list_channels",
    "read_channel",    "post_to_channel", "list_items",       "find_expert",         "my_sessions",
    "devices",         "setup_status",    "rules",            "ask_for_browser_help", "ask_to_use_apps",
    "features",        "my_quest",        "ask_agent",        "list_regions",        "list_challenges",
    "progress_of",     "create_canvas",   "canvas_add_items", "canvas_update_items", "canvas_connect",
    "canvas_layout",   "canvas_marks",    "read_canvas",      "search_canvases",     "list_teams",
    "write_report",    "update_report",   "get_report",       "list_reports",        "read_practice",
    "list_practice"};

// Tools a quick chat never gets: it must not change the agent's memory or start work.
constexpr std::string_view kNotInQuickChats[] = {"start_task", "reset_context", "update_my_notes"};

// The texts a task session reads instead.
constexpr std::pair<std::string_view, std::string_view> kTaskDescriptions[] = {
    {"read_channel", "Read the latest messages in your team channel or a channel you are in."},
    {"post_to_channel",
     "Post a short update in your team channel or a channel you are in. Put long detail in a thread (thread: "
     "msg:chN)."},
    {"message_agent",
     "Send a message to another agent, such as the main agent that started this quest (by name or handle), to hand "
     "over a report id or flag something. It reaches any agent in Nubo and wakes an idle one. The built-in SendMessage "
     "tool cannot reach Nubo agents (it fails with not reachable), so use this one. Do not wait for the reply."},
};

template <std::size_t N>
bool among(const std::string_view (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

void append(std::vector<json>& out, std::vector<json> more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::vector<json> Server::tools() const {
    const bool owned = agent.owner_user_id.has_value();
    const auto clis = backends::cli_list_here();
    std::vector<json> out;
    out.reserve(160);  // every tool, families and sets included
    append(out, world_tools());
    append(out, messaging_tools(clis));
    append(out, subscription_tools());
    append(out, channel_tools());
    append(out, town_tools());
    out.push_back(edit_item_tool());
    append(out, todo_tools());
    append(out, self_tools(clis));
    out.push_back(start_task_tool());
    out.push_back(create_task_tool(agent.has_power("assign_others")));
    if (!shared_device && agent.has_power("manage_agents")) append(out, roster_tools(clis));
    if (!shared_device && agent.has_power("install")) append(out, kit_tools());
    if (agent.has_power("schedules")) {
        append(out, schedule_tools());
        out.push_back(pr_action_tool());
    }
    // The tool families join here.
    if (owned) out.push_back(approve_plan_tool());
    if (agent.has_power("manage_quests")) append(out, quest_management_tools());
    if (quest && quest_session) append(out, owner_help_tools());
    out.push_back(features_tool());
    if (quest) out.push_back(my_quest_tool());
    append(out, room_tools());
    append(out, control_tools());
    append(out, govern_tools());
    append(out, key_tools());
    if (!shared_device && agent.has_power("manage_powers")) append(out, owner_rule_tools());
    if (quick_session) {
        std::erase_if(out, [](const json& t) { return among(kNotInQuickChats, name_of(t)); });
        out.push_back(offer_memory_tool());
    }
    return out;
}

bool Server::allows(std::string_view name) const {
    if (task_session && !among(kTaskAllowList, name)) return false;
    if (quick_session && among(kNotInQuickChats, name)) return false;
    if (!quick_session && aside_ && name == "start_task") return false;
    if (name == "offer_memory") return quick_session.has_value();
    if (name == "get_upload") return task_session && !shared_device;
    return true;
}

std::vector<json> Server::listed_tools() const {
    auto all = tools();
    std::vector<json> out;
    out.reserve(all.size());
    for (auto& t : all) {
        auto name = t.find("name");
        if (name == t.end() || !name->is_string() || !allows(name->get_ref<const std::string&>())) continue;
        out.push_back(std::move(t));
    }
    if (task_session) {
        for (auto& t : out)
            for (const auto& [name, description] : kTaskDescriptions)
                if (name_of(t) == name) t["description"] = description;
    }
    return out;
}

bool defined_anywhere(std::string_view name) {
    // Every name that some agent can be offered in some session: an owned main agent holding every
    // power, off a shared device, on a quest with an asking room, in each kind of session.
    static const std::set<std::string, std::less<>> names = [] {
        Server widest;
        widest.agent.owner_user_id = Uuid{};
        widest.agent.is_main = true;
        widest.quest = Uuid{};
        widest.quest_session = Uuid{};
        widest.room_asking = true;
        std::set<std::string, std::less<>> out;
        auto add = [&](const Server& s) {
            for (const auto& t : s.tools()) out.emplace(name_of(t));
        };
        add(widest);
        auto task = widest;
        task.task_session = true;
        add(task);
        auto quick = widest;
        quick.quick_session = Uuid{};
        add(quick);
        add(widest.in_aside(true, Uuid{}));
        return out;
    }();
    return names.contains(name);
}

}  // namespace nubo::mcp
