#pragma once
// The definitions of the main tool set, by group, in the order the tool list adds them. Each
// group returns fresh values; which of them a session sees is the tool list's business.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace nubo::mcp {

using nlohmann::json;
using Tools = std::vector<json>;

// world_agents, share_link, read_docs, show_ui, show_media, get_upload.
Tools world_tools();
// agent_activity, message_agent, ask_aside, list_tasks, recent_events, subscriptions; `clis` is
// the list of coding-agent programs offered here.
Tools messaging_tools(std::string_view clis);
// subscribe, unsubscribe.
Tools subscription_tools();
// The subscribe description, with its table of useful event types.
std::string subscribe_description();
// list_channels, read_channel, post_to_channel, read_thread, create_channel, add_to_channel,
// find_messages.
Tools channel_tools();
// place_building, place_decoration, add_critter, set_timer, make_list, update_list, list_items,
// remove_item.
Tools town_tools();
json edit_item_tool();
// The schema of a to-do's suggested actions, shared by add_todo and suggest_actions.
json actions_schema();
// add_todo, suggest_actions, list_todos, complete_todo, snooze_todo, update_todo.
Tools todo_tools();
// update_my_profile ... rules: the sixteen tools through which an agent looks after itself.
Tools self_tools(std::string_view clis);

json start_task_tool();
// The assigning variant names an assignee; the self variant does not.
json create_task_tool(bool assigning);
json approve_plan_tool();

// create_agent, remove_agent, update_agent, move_to_device.
Tools roster_tools(std::string_view clis);
// install_skill, equip, set_omp_models, install_mcp_server.
Tools kit_tools();
// list_schedules, update_schedule, delete_schedule, create_schedule.
Tools schedule_tools();
json pr_action_tool();
// update_task, cancel_task, delete_task.
Tools quest_management_tools();
// The ten quest options, put into a properties object (an entry of the same name is replaced);
// any other value comes back unchanged.
json with_quest_options(json properties);
// The properties of cancel_task and delete_task.
json cancel_delete_properties();

// ask_for_browser_help, ask_to_use_apps: a quest session asks its owner for a hand.
Tools owner_help_tools();
json features_tool();
json my_quest_tool();
// The hint text on species and accessories for a look, after its lead sentence.
std::string look_guide(std::string_view lead);

// set_rule, grant_environment_key, set_powers.
Tools owner_rule_tools();
json offer_memory_tool();

// The agent parameter as most tools word it.
inline constexpr std::string_view kAgentNameOrSlug = "Agent name or slug";
inline constexpr std::string_view kAgentOptional = "Agent name or slug, optional";
inline constexpr std::string_view kAgentOrYou = "Agent name or slug, optional, defaults to you";
// What equip gives and uninstall removes.
inline constexpr std::string_view kInstalledMcpServer = "Installed MCP server name, optional";
inline constexpr std::string_view kInstalledSkill = "Installed skill name, optional";

// Inserted by plain concatenation into descriptions of the key, control and govern sets.
inline constexpr std::string_view kOwnerAsks = "only when your verified owner asks for it in this turn";

}  // namespace nubo::mcp
