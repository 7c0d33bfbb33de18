// Which tools a run sees: the order and conditions of the list, the session filter, and the
// definitions' shapes where a fault would mislead an agent.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/server.hpp"

#include "core/tests/support/env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace nubo::mcp {
namespace {

using Names = std::vector<std::string>;

const Uuid kSome = core::parse_uuid("6f1c2b9e-0c1d-4a52-9a51-7b3c2d1e0f00").value();

Server owned() {
    Server s;
    s.agent.owner_user_id = kSome;
    return s;
}

Server on_quest(Server s) {
    s.task_session = true;
    s.quest = kSome;
    s.quest_session = kSome;
    return s;
}

Names names(const std::vector<json>& tools) {
    Names out;
    for (const auto& t : tools) out.emplace_back(name_of(t));
    return out;
}

bool has(const std::vector<json>& tools, std::string_view name) {
    return std::any_of(tools.begin(), tools.end(), [&](const json& t) { return name_of(t) == name; });
}

const json& find(const std::vector<json>& tools, std::string_view name) {
    auto it = std::find_if(tools.begin(), tools.end(), [&](const json& t) { return name_of(t) == name; });
    if (it == tools.end()) throw std::runtime_error("no tool " + std::string(name));
    return *it;
}

TEST(ToolList, MainTurnInOrder) {
    const Names expected = {
        "world_agents", "share_link", "read_docs", "show_ui", "show_media", "agent_activity", "message_agent",
        "ask_aside", "list_tasks", "recent_events", "subscriptions", "subscribe", "unsubscribe", "list_channels",
        "read_channel", "post_to_channel", "read_thread", "create_channel", "add_to_channel", "find_messages",
        "place_building", "place_decoration", "add_critter", "set_timer", "make_list", "update_list", "list_items",
        "remove_item", "edit_item", "add_todo", "suggest_actions", "list_todos", "complete_todo", "snooze_todo",
        "update_todo", "update_my_profile", "update_my_notes", "find_expert", "tidy_history", "reset_context",
        "set_time_limit", "world_usage", "my_sessions", "message_session", "request_review", "set_reviewer", "devices",
        "setup_status", "environment_keys", "kit", "rules", "start_task", "create_task", "approve_plan", "update_task",
        "cancel_task", "delete_task", "features", "key_environments", "use_key_environment", "command_rules",
        "change_command_rule", "set_rule", "grant_environment_key", "set_powers"};
    EXPECT_EQ(names(owned().listed_tools()), expected);
}

TEST(ToolList, TaskSession) {
    const Names expected = {
        "world_agents",         "share_link",      "read_docs",     "show_media",    "get_upload",   "agent_activity",
        "message_agent",        "list_tasks",      "subscriptions", "list_channels", "read_channel", "post_to_channel",
        "list_items",           "find_expert",     "my_sessions",   "devices",       "setup_status", "rules",
        "ask_for_browser_help", "ask_to_use_apps", "features",      "my_quest"};
    auto task = on_quest(owned());
    auto listed = task.listed_tools();
    EXPECT_EQ(names(listed), expected);
    EXPECT_EQ(find(listed, "message_agent")["description"],
              "Send a message to another agent, such as the main agent that started this quest (by name or handle), to "
              "hand over a report id or flag something. It reaches any agent in Nubo and wakes an idle one. The "
              "built-in SendMessage tool cannot reach Nubo agents (it fails with not reachable), so use this one. Do "
              "not wait for the reply.");
    EXPECT_EQ(find(listed, "read_channel")["description"],
              "Read the latest messages in your team channel or a channel you are in.");
    EXPECT_EQ(find(listed, "post_to_channel")["inputSchema"], find(owned().tools(), "post_to_channel")["inputSchema"]);

    task.shared_device = true;
    auto shared = expected;
    std::erase(shared, "get_upload");
    EXPECT_EQ(names(task.listed_tools()), shared);

    auto without_quest = owned();
    without_quest.task_session = true;
    EXPECT_FALSE(has(without_quest.listed_tools(), "my_quest"));
    EXPECT_FALSE(has(without_quest.listed_tools(), "ask_for_browser_help"));
}

TEST(ToolList, QuickChatsAndAsides) {
    auto quick = owned();
    quick.quick_session = kSome;
    auto listed = quick.listed_tools();
    for (auto gone : {"start_task", "reset_context", "update_my_notes"}) EXPECT_FALSE(has(listed, gone)) << gone;
    EXPECT_EQ(name_of(listed.back()), "offer_memory");
    EXPECT_EQ(find(owned().listed_tools(), "message_agent")["description"],
              "Send a message to another agent. They handle it on their next turn and can message you back. Do not "
              "wait for the reply.");

    auto aside = owned().in_aside(true, kSome);
    EXPECT_EQ(aside.kind(), SessionKind::aside);
    auto aside_list = aside.listed_tools();
    EXPECT_TRUE(has(aside_list, "update_my_notes"));
    EXPECT_TRUE(has(aside_list, "reset_context"));
    EXPECT_FALSE(has(aside_list, "start_task"));
    EXPECT_FALSE(has(aside_list, "offer_memory"));

    EXPECT_EQ(owned().in_aside(false, kSome).aside_session(), std::nullopt);
    auto both = aside;
    both.quick_session = kSome;
    EXPECT_EQ(both.kind(), SessionKind::quick) << "a quick chat before an aside";
}

TEST(ToolList, OwnerPowersAndDevice) {
    auto tools_of = [](Server s) { return s.listed_tools(); };
    Server unowned;
    auto alone = tools_of(unowned);
    EXPECT_FALSE(has(alone, "approve_plan"));
    EXPECT_FALSE(has(alone, "key_environments"));
    EXPECT_TRUE(has(alone, "set_powers")) << "the power tools ask for no owner";
    EXPECT_TRUE(has(alone, "update_task"));

    struct Case {
        std::vector<std::string> revoked;
        bool shared;
        Names absent;
        Names present;
    } cases[] = {
        {{"manage_quests"}, false, {"update_task", "cancel_task", "delete_task"}, {"start_task", "approve_plan"}},
        {{"govern"}, false, {"key_environments", "change_command_rule"}, {"set_rule"}},
        {{"manage_powers"}, false, {"set_rule", "grant_environment_key", "set_powers"}, {"command_rules"}},
        {{}, true, {"key_environments", "set_rule", "set_powers"}, {"approve_plan", "update_task"}},
        {{"schedules", "Manage_powers"}, false, {}, {"set_powers", "key_environments"}},
    };
    for (const auto& c : cases) {
        auto s = owned();
        s.agent.revoked_powers = c.revoked;
        s.shared_device = c.shared;
        auto listed = tools_of(s);
        for (const auto& n : c.absent) EXPECT_FALSE(has(listed, n)) << n;
        for (const auto& n : c.present) EXPECT_TRUE(has(listed, n)) << n;
    }

    auto self_only = owned();
    self_only.agent.revoked_powers = {"assign_others"};
    auto mine = self_only.listed_tools();
    EXPECT_EQ(std::count_if(mine.begin(), mine.end(), [](const json& t) { return name_of(t) == "create_task"; }), 1);
    const auto& self_variant = find(mine, "create_task");
    EXPECT_FALSE(self_variant["inputSchema"]["properties"].contains("agent"));
    EXPECT_TRUE(
        std::string(self_variant["description"]).starts_with("Create a task on the board assigned to yourself."));
    auto all = owned().listed_tools();
    const auto& assigning = find(all, "create_task");
    EXPECT_TRUE(assigning["inputSchema"]["properties"].contains("agent"));
    EXPECT_EQ(assigning["inputSchema"]["required"], json::array({"title", "description"}));
}

TEST(ToolList, SessionFilter) {
    auto main = owned();
    auto task = on_quest(owned());
    auto quick = owned();
    quick.quick_session = kSome;
    auto aside = owned().in_aside(true, std::nullopt);
    struct Case {
        std::string name;
        bool main, task, quick, aside;
    } cases[] = {
        {"start_task", true, false, false, false},   {"reset_context", true, false, false, true},
        {"offer_memory", false, false, true, false}, {"get_upload", false, true, false, false},
        {"read_practice", true, true, true, true},   {"create_channel", true, false, true, true},
        {"no_such_tool", true, false, true, true},   {"", true, false, true, true},
        {"World_Agents", true, false, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(main.allows(c.name), c.main) << c.name;
        EXPECT_EQ(task.allows(c.name), c.task) << c.name;
        EXPECT_EQ(quick.allows(c.name), c.quick) << c.name;
        EXPECT_EQ(aside.allows(c.name), c.aside) << c.name;
    }
    auto shared_task = task;
    shared_task.shared_device = true;
    EXPECT_FALSE(shared_task.allows("get_upload"));

    EXPECT_TRUE(defined_anywhere("offer_memory"));
    EXPECT_TRUE(defined_anywhere("my_quest"));
    EXPECT_TRUE(defined_anywhere("change_command_rule"));
    EXPECT_FALSE(defined_anywhere("read_practice"));
    EXPECT_FALSE(defined_anywhere("find_tools")) << "the gateway is the catalogue's, not a tool of the list";
}

// Schemas say only these keywords; anything else would be a bound the agent cannot see in words.
void check_schema(const json& schema, const std::string& where) {
    static const std::set<std::string> keywords = {"type", "description", "items", "enum", "properties", "required"};
    ASSERT_TRUE(schema.is_object()) << where;
    for (const auto& [key, value] : schema.items()) {
        EXPECT_TRUE(keywords.contains(key)) << where << " has " << key;
        if (key == "properties")
            for (const auto& [name, property] : value.items()) check_schema(property, where + "." + name);
        if (key == "items") check_schema(value, where + "[]");
    }
}

TEST(ToolDefinitions, EveryOneHasTheShapeAgentsRead) {
    auto quick = on_quest(owned());
    quick.task_session = false;
    quick.quick_session = kSome;
    auto all = owned().tools();
    auto more = quick.tools();
    all.insert(all.end(), more.begin(), more.end());
    for (const auto& t : all) {
        auto name = std::string(name_of(t));
        ASSERT_EQ(t.size(), 3u) << name;
        EXPECT_TRUE(t["description"].is_string() && !t["description"].get<std::string>().empty()) << name;
        const auto& schema = t["inputSchema"];
        EXPECT_EQ(schema.size(), 3u) << name;
        EXPECT_EQ(schema["type"], "object") << name;
        EXPECT_TRUE(schema["properties"].is_object()) << name;
        EXPECT_TRUE(schema["required"].is_array()) << name;
        for (const auto& r : schema["required"]) EXPECT_TRUE(schema["properties"].contains(r)) << name << " " << r;
        check_schema(schema, name);
    }
}

TEST(ToolDefinitions, SharedPartsAreEqualEverywhere) {
    auto tools = owned().tools();
    const auto& edit = find(tools, "edit_item")["inputSchema"];
    EXPECT_EQ(edit["properties"].size(), 31u);
    EXPECT_EQ(edit["required"], json::array({"item"}));
    EXPECT_EQ(edit["properties"]["agent"]["type"], json::array({"string", "null"}));
    EXPECT_TRUE(std::string(edit["properties"]["look"]["description"])
                    .starts_with("Character sprite hints. species is one of human, businessman,"));

    auto options = [](const json& tool) {
        auto props = tool["inputSchema"]["properties"];
        json out = json::object();
        for (auto key : {"plan_first", "attempts", "ci_feedback", "context", "pace", "asking", "crew_size",
                         "crew_variants", "executor", "attempt_variants"})
            out[key] = props.at(key);
        return out;
    };
    auto assigning = options(create_task_tool(true));
    EXPECT_EQ(options(create_task_tool(false)), assigning);
    EXPECT_EQ(options(find(tools, "update_task")), assigning);
    EXPECT_EQ(assigning["executor"]["required"], json::array({"model"}));
    EXPECT_FALSE(assigning["crew_variants"]["items"].contains("required"));
    EXPECT_EQ(with_quest_options(json::array()), json::array());
    EXPECT_EQ(with_quest_options(json{{"pace", 1}, {"x", 2}}).size(), 11u);

    EXPECT_EQ(find(tools, "cancel_task")["inputSchema"], find(tools, "delete_task")["inputSchema"]);
    EXPECT_EQ(find(tools, "add_todo")["inputSchema"]["properties"]["actions"], actions_schema());
    EXPECT_EQ(find(tools, "suggest_actions")["inputSchema"]["properties"]["actions"], actions_schema());
}

TEST(ToolDefinitions, TextsBuiltAtListing) {
    auto tools = owned().tools();
    EXPECT_EQ(std::string(find(tools, "show_ui")["description"]).size(), 2988u);
    auto subscribe = std::string(find(tools, "subscribe")["description"]);
    EXPECT_NE(subscribe.find("Useful types: slack.notification (Slack DMs"), std::string::npos);
    EXPECT_NE(subscribe.find("voice.ended (a live voice call ended). A prefix ending in"), std::string::npos);
    EXPECT_TRUE(subscribe.ends_with("/archives/C0123ABCD/p1760800000123456\"}. Watches end after days (default 30)."));

    EXPECT_TRUE(find(tools, "change_command_rule")["description"].get<std::string>().ends_with(
        "add the first one. Rules are checked for Claude Code quests and for OpenCode quests that run outside the "
        "sandbox; Codex, "
        "Cursor and oh-my-pi run commands their own way and use their own allow lists instead. Use it only when "
        "your verified owner asks for it in this turn."));

    auto cli = [](const Server& s, std::string_view tool, std::string_view param) {
        return find(s.tools(), tool)["inputSchema"]["properties"][param]["description"].get<std::string>();
    };
    {
        testing::ScopedEnv off("WORLD_ENABLE_OPENCODE", "");
        EXPECT_EQ(cli(owned(), "request_review", "cli"),
                  "Reviewer CLI: claude, codex, cursor or omp, optional, defaults to the task session's");
        EXPECT_EQ(cli(owned(), "set_reviewer", "cli"),
                  "claude, codex, cursor or omp, optional, defaults to the quest's CLI");
    }
    testing::ScopedEnv on("WORLD_ENABLE_OPENCODE", "yes");
    EXPECT_EQ(cli(owned(), "ask_aside", "cli"),
              "CLI for this aside, optional: claude, codex, cursor, opencode or omp; needs model when it differs from "
              "theirs");
}

}  // namespace
}  // namespace nubo::mcp
