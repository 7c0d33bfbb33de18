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

Server owned_main() {
    auto s = owned();
    s.agent.is_main = true;
    return s;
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
        "setup_status", "environment_keys", "kit", "rules", "start_task", "create_task", "create_agent",
        "remove_agent", "update_agent", "move_to_device", "install_skill", "equip", "set_omp_models",
        "install_mcp_server", "list_schedules", "update_schedule", "delete_schedule", "create_schedule", "pr_action",
        "approve_plan", "update_task", "cancel_task", "delete_task", "features", "answer_question", "pass_up",
        "room_members", "run_history", "run_log", "stop_run", "retry_run", "check_provider", "remove_from_channel",
        "edit_channel_message", "start_folder_session", "owner_prefs", "set_academy", "set_up_starter_team",
        "suggest_setup", "rename_device", "uninstall", "omp_models", "dismiss_wanted_key", "storage", "clean_up",
        "notifications", "pause_agent", "resume_agent", "archive_agent", "unarchive_agent", "set_budget",
        "set_approval_mode", "fork_agent", "make_main", "key_environments", "use_key_environment", "command_rules",
        "change_command_rule", "set_rule", "grant_environment_key", "set_powers"};
    EXPECT_EQ(names(owned_main().listed_tools()), expected);
}

TEST(ToolList, TaskSession) {
    const Names expected = {
        "world_agents",         "share_link",      "read_docs",     "show_media",    "get_upload",   "agent_activity",
        "message_agent",        "list_tasks",      "subscriptions", "list_channels", "read_channel", "post_to_channel",
        "list_items",           "find_expert",     "my_sessions",   "devices",       "setup_status", "rules",
        "ask_for_browser_help", "ask_to_use_apps", "features",      "my_quest",      "ask_agent"};
    // Every power and the main role add nothing that a task session keeps, but the quest room.
    auto task = on_quest(owned_main());
    task.room_asking = true;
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
    without_quest.room_asking = true;
    EXPECT_FALSE(has(without_quest.listed_tools(), "my_quest"));
    EXPECT_FALSE(has(without_quest.listed_tools(), "ask_for_browser_help"));
    EXPECT_FALSE(has(without_quest.listed_tools(), "ask_agent"));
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

// The names of `listed` that `set` holds, in listing order.
Names of_set(const std::vector<json>& listed, const Names& set) {
    Names out;
    for (auto& n : names(listed))
        if (std::find(set.begin(), set.end(), n) != set.end()) out.push_back(n);
    return out;
}

TEST(ToolSets, RoomSideBySession) {
    auto asking = on_quest(owned());
    asking.room_asking = true;
    auto asking_off = on_quest(owned());
    auto no_quest = owned();
    no_quest.task_session = true;
    no_quest.room_asking = true;
    Server bare;  // no owner, no power, a shared device: the main turn still decides
    bare.shared_device = true;
    bare.agent.revoked_powers = {"manage_agents", "install", "schedules", "govern", "manage_powers", "oversee"};
    auto quick = owned();
    quick.quick_session = kSome;
    const Names deciding = {"answer_question", "pass_up", "room_members"};
    struct Case {
        const char* what;
        Server s;
        Names room;
    } cases[] = {
        {"task, asking on", asking, {"ask_agent"}},
        {"task, asking off", asking_off, {}},
        {"task without a quest", no_quest, {}},
        {"main turn", owned(), deciding},
        {"bare main turn", bare, deciding},
        {"quick chat", quick, {}},
        {"aside", owned().in_aside(true, kSome), {}},
    };
    const Names room = {"ask_agent", "answer_question", "pass_up", "room_members"};
    for (const auto& c : cases) EXPECT_EQ(of_set(c.s.listed_tools(), room), c.room) << c.what;
    EXPECT_EQ(find(asking.listed_tools(), "ask_agent")["inputSchema"]["required"],
              json::array({"question", "assumption"}));
}

TEST(ToolSets, ControlAndGovernByOwnerDeviceAndPowers) {
    struct Case {
        const char* what;
        bool owner, main, shared;
        std::vector<std::string> revoked;
        Names control, govern;
    } cases[] = {
        {"owned main on a shared device",
         true,
         true,
         true,
         {},
         {"run_history", "run_log", "stop_run", "retry_run", "check_provider", "remove_from_channel",
          "edit_channel_message", "start_folder_session", "owner_prefs", "set_academy", "suggest_setup", "storage",
          "clean_up", "notifications"},
         {}},
        {"no owner",
         false,
         true,
         false,
         {},
         {"run_history", "run_log", "stop_run", "retry_run", "check_provider", "remove_from_channel",
          "edit_channel_message", "rename_device", "uninstall", "omp_models", "dismiss_wanted_key"},
         {}},
        {"owned, only oversee",
         true,
         false,
         false,
         {"manage_agents", "install", "manage_powers", "govern"},
         {"run_history", "run_log", "stop_run", "retry_run", "check_provider", "remove_from_channel",
          "edit_channel_message", "start_folder_session", "notifications"},
         {}},
        {"owned main without manage_agents",
         true,
         true,
         false,
         {"manage_agents", "oversee"},
         {"run_history", "run_log", "stop_run", "retry_run", "check_provider", "remove_from_channel",
          "edit_channel_message", "start_folder_session", "owner_prefs", "set_academy", "suggest_setup", "uninstall",
          "omp_models", "dismiss_wanted_key", "storage", "clean_up"},
         {"pause_agent", "resume_agent", "set_budget", "set_approval_mode"}},
        {"owned main without govern",
         true,
         true,
         false,
         {"govern", "install", "manage_powers"},
         {"run_history", "run_log", "stop_run", "retry_run", "check_provider", "remove_from_channel",
          "edit_channel_message", "start_folder_session", "owner_prefs", "set_academy", "set_up_starter_team",
          "suggest_setup", "rename_device", "storage", "clean_up", "notifications"},
         {"archive_agent", "unarchive_agent", "fork_agent", "make_main"}},
        {"owned, not main, every power",
         true,
         false,
         false,
         {},
         {"run_history", "run_log", "stop_run", "retry_run", "check_provider", "remove_from_channel",
          "edit_channel_message", "start_folder_session", "rename_device", "uninstall", "omp_models",
          "dismiss_wanted_key", "notifications"},
         {"pause_agent", "resume_agent", "archive_agent", "unarchive_agent", "set_budget", "set_approval_mode",
          "fork_agent"}},
    };
    const auto control = names(owned_main().control_tools());
    const auto govern = names(owned_main().govern_tools());
    for (const auto& c : cases) {
        Server s;
        if (c.owner) s.agent.owner_user_id = kSome;
        s.agent.is_main = c.main;
        s.shared_device = c.shared;
        s.agent.revoked_powers = c.revoked;
        auto listed = s.listed_tools();
        EXPECT_EQ(of_set(listed, control), c.control) << c.what;
        EXPECT_EQ(of_set(listed, govern), c.govern) << c.what;
        s.task_session = true;
        EXPECT_EQ(of_set(s.listed_tools(), control), Names{}) << c.what << ", task session";
    }
}

TEST(ToolSets, RosterKitAndSchedulesByPowersAndDevice) {
    const Names roster = {"create_agent", "remove_agent", "update_agent", "move_to_device"};
    const Names kit = {"install_skill", "equip", "set_omp_models", "install_mcp_server"};
    const Names schedules = {"list_schedules", "update_schedule", "delete_schedule", "create_schedule", "pr_action"};
    struct Case {
        std::vector<std::string> revoked;
        bool shared;
        bool roster, kit, schedules;
    } cases[] = {
        {{"manage_agents"}, false, false, true, true},
        {{"install"}, false, true, false, true},
        {{"schedules"}, false, true, true, false},
        {{}, true, false, false, true},
    };
    for (const auto& c : cases) {
        auto s = owned();
        s.agent.revoked_powers = c.revoked;
        s.shared_device = c.shared;
        auto listed = s.listed_tools();
        auto where = ::testing::PrintToString(c.revoked) + (c.shared ? " shared" : "");
        EXPECT_EQ(of_set(listed, roster), c.roster ? roster : Names{}) << where;
        EXPECT_EQ(of_set(listed, kit), c.kit ? kit : Names{}) << where;
        EXPECT_EQ(of_set(listed, schedules), c.schedules ? schedules : Names{}) << where;
    }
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
    auto asking = on_quest(owned());
    asking.room_asking = true;
    std::vector<json> all;
    for (const auto& s : {owned_main(), quick, asking}) {
        auto more = s.tools();
        all.insert(all.end(), more.begin(), more.end());
    }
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
        EXPECT_EQ(cli(owned(), "update_agent", "cli"), "claude, codex, cursor or omp");
        EXPECT_NE(find(owned().tools(), "move_to_device")["description"].get<std::string>().find(
                      "in the same move; desktop runners support claude, codex, cursor or omp. Naming the device"),
                  std::string::npos);
    }
    testing::ScopedEnv on("WORLD_ENABLE_OPENCODE", "yes");
    EXPECT_EQ(cli(owned(), "ask_aside", "cli"),
              "CLI for this aside, optional: claude, codex, cursor, opencode or omp; needs model when it differs from "
              "theirs");
    EXPECT_EQ(cli(owned(), "update_agent", "cli"), "claude, codex, cursor, opencode or omp");
    EXPECT_EQ(cli(owned(), "create_agent", "cli"), "claude, codex or cursor, default claude");
}

TEST(ToolDefinitions, OwnerAsksInTheSets) {
    const std::string asks(kOwnerAsks);
    auto tools = owned_main().tools();
    auto text = [&](std::string_view name) { return find(tools, name)["description"].get<std::string>(); };
    EXPECT_EQ(asks.size(), 54u);
    EXPECT_EQ(text("rename_device"), "Rename one of your person's devices (desktop runners), " + asks + ".");
    EXPECT_TRUE(text("clean_up").ends_with("Pass confirm true " + asks + ", after they agreed to that exact cleanup."));
    EXPECT_TRUE(text("archive_agent")
                    .ends_with("Use it " + asks + "; pause_agent is for a short break, remove_agent deletes at once."));
    EXPECT_NE(text("start_folder_session").find("a folder your person shared under Zerudoro on one of their Macs"),
              std::string::npos);
    Names asking;
    for (const auto& t : tools)
        if (t["description"].get<std::string>().find(asks) != std::string::npos) asking.emplace_back(name_of(t));
    EXPECT_EQ(asking, (Names{"start_folder_session", "owner_prefs", "set_academy", "set_up_starter_team",
                             "suggest_setup", "rename_device", "clean_up", "notifications", "pause_agent",
                             "resume_agent", "archive_agent", "unarchive_agent", "set_budget", "set_approval_mode",
                             "make_main", "use_key_environment", "change_command_rule"}));
}

// The parameters whose shape is not a described string: a slip here changes what an agent may send.
TEST(ToolDefinitions, ParametersBeyondPlainText) {
    auto tools = owned_main().tools();
    auto asking = on_quest(owned());
    asking.room_asking = true;
    tools.push_back(asking.room_tools().front());
    auto param = [&](std::string_view name, std::string_view p) {
        return find(tools, name)["inputSchema"]["properties"].at(std::string(p));
    };
    const auto cli_model =
        json::parse(R"({"type":"object","properties":{"cli":{"type":"string"},"model":{"type":"string"}}})");
    struct Case {
        const char* tool;
        const char* param;
        json expected;
    } cases[] = {
        {"create_agent", "gear",
         {{"type", "object"}, {"description", "Quest gear they put on when they go do a task"}}},
        {"update_agent", "gear", {{"type", "object"}}},
        {"install_mcp_server", "definition", {{"type", "object"}}},
        {"install_skill", "global", {{"type", "boolean"}}},
        {"set_academy", "on", {{"type", "boolean"}}},
        {"owner_prefs", "before_big_work",
         json::parse(R"({"type":"string","enum":["ask_when_unclear","just_build","always_show_plan"]})")},
    };
    for (const auto& c : cases) EXPECT_EQ(param(c.tool, c.param), c.expected) << c.tool << "." << c.param;
    EXPECT_EQ(param("set_budget", "daily_usd")["type"], "number");
    EXPECT_EQ(param("create_schedule", "ends_in_hours")["type"], "integer");
    EXPECT_EQ(param("create_schedule", "kind")["type"], "string") << "any kind passes the schema";
    EXPECT_EQ(param("pr_action", "wait_days")["type"], "integer");

    EXPECT_EQ(param("update_agent", "quest_context")["enum"], json::array({"lean", "auto", "full"}));
    EXPECT_EQ(param("update_agent", "asking")["enum"], json::array({"off", "ask_agent", "crew"}));
    EXPECT_EQ(param("update_agent", "crew_variants")["items"], cli_model) << "an empty entry must pass";
    EXPECT_EQ(param("suggest_setup", "sources")["items"],
              json::parse(R"({"type":"string","enum":["claude","codex","cursor","omp"]})"));
    EXPECT_EQ(param("ask_agent", "about")["enum"],
              json::array({"fact", "choice", "taste", "credentials", "money", "irreversible"}));
    EXPECT_EQ(param("pass_up", "why")["enum"], json::array({"taste", "credentials", "money", "irreversible"}));
    EXPECT_EQ(find(tools, "storage")["inputSchema"]["properties"], json::object());
    EXPECT_EQ(param("update_schedule", "schedule"), param("delete_schedule", "schedule"));
    EXPECT_EQ(param("update_schedule", "agent"), param("delete_schedule", "agent"));

    auto look = [&](std::string_view name) { return param(name, "look")["description"].get<std::string>(); };
    EXPECT_TRUE(look("create_agent").starts_with("Appearance. species is one of human, businessman, kid,"));
    EXPECT_TRUE(look("update_agent")
                    .starts_with("Keys to change, merged over the current look (null removes a key). species is one "
                                 "of human,"));
    EXPECT_NE(look("update_agent").find("palette are free text. voice is the in-app speech voice (Kokoro: female"),
              std::string::npos);
    EXPECT_TRUE(look("update_agent").ends_with("Without live_voice, calls pick one matching voice."));
}

}  // namespace
}  // namespace nubo::mcp
