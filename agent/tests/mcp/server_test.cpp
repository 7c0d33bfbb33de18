// The protocol front: which messages are answered and how, the delivery mode of each message, and
// which tool calls reach the dispatch.
#include "agent/src/world/mcp/server.hpp"

#include "core/tests/support/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace nubo::mcp {
namespace {

const Uuid kSome = core::parse_uuid("6f1c2b9e-0c1d-4a52-9a51-7b3c2d1e0f00").value();

Server owned() {
    Server s;
    s.agent.owner_user_id = kSome;
    return s;
}

Server task_session() {
    auto s = owned();
    s.task_session = true;
    s.quest = kSome;
    s.quest_session = kSome;
    return s;
}

std::optional<json> rpc(const Server& s, json message) { return testing::run_task(s.jsonrpc(std::move(message))); }

json call(std::string name, json arguments, std::string mode = "") {
    json params = {{"name", std::move(name)}, {"arguments", std::move(arguments)}};
    if (!mode.empty()) params["_meta"] = {{"nubo/tools", mode}};
    return {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", std::move(params)}};
}

struct Outcome {
    std::string text;
    bool is_error;
};

Outcome outcome(const Server& s, json message) {
    auto answer = rpc(s, std::move(message));
    if (!answer) throw std::runtime_error("no answer");
    const auto& result = answer->at("result");
    EXPECT_EQ(result.at("content").size(), 1u);
    EXPECT_EQ(result.at("content")[0].at("type"), "text");
    return {result.at("content")[0].at("text").get<std::string>(), result.at("isError").get<bool>()};
}

std::vector<std::string> listed_names(const Server& s, std::string mode) {
    json message = {{"jsonrpc", "2.0"}, {"id", "l"}, {"method", "tools/list"}, {"params", json::object()}};
    if (!mode.empty()) message["params"]["_meta"] = {{"nubo/tools", mode}};
    std::vector<std::string> out;
    auto answer = rpc(s, message);
    for (const auto& t : answer->at("result").at("tools")) out.push_back(t.at("name"));
    return out;
}

TEST(Front, WhichMessagesAreAnswered) {
    auto s = owned();
    auto init = rpc(
        s, json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"));
    EXPECT_EQ(
        init->dump(),
        R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"world","version":"0.1.0"}}})");
    EXPECT_EQ(rpc(s, {{"id", 2}, {"method", "initialize"}})->at("result").at("protocolVersion"), "2025-06-18");
    EXPECT_EQ(rpc(s, {{"id", 2}, {"method", "initialize"}, {"params", {{"protocolVersion", 7}}}})
                  ->at("result")
                  .at("protocolVersion"),
              7);
    EXPECT_EQ(rpc(s, {{"id", "p"}, {"method", "ping"}})->dump(), R"({"id":"p","jsonrpc":"2.0","result":{}})");

    for (auto method : {json("Ping"), json("notifications/initialized"), json(""), json(4)}) {
        auto answer = rpc(s, {{"id", 3}, {"method", method}});
        EXPECT_EQ(answer->dump(), R"({"error":{"code":-32601,"message":"method not found"},"id":3,"jsonrpc":"2.0"})")
            << method.dump();
    }
    EXPECT_EQ(rpc(s, {{"method", "ping"}}), std::nullopt) << "a notification";
    auto without_id = call("features", json::object());
    without_id.erase("id");
    EXPECT_EQ(rpc(s, without_id), std::nullopt);
    EXPECT_EQ(rpc(s, json::array({call("features", json::object())})), std::nullopt) << "a batch";
    EXPECT_EQ(rpc(s, "text"), std::nullopt);

    auto null_id = call("features", json::object());
    null_id["id"] = nullptr;
    auto answered = rpc(s, null_id);
    EXPECT_TRUE(answered->at("id").is_null());
    EXPECT_FALSE(answered->at("result").at("isError").get<bool>());
    EXPECT_EQ(rpc(s, {{"id", {{"odd", true}}}, {"method", "ping"}})->at("id"), (json{{"odd", true}}));
}

TEST(Front, RefusalsBySessionKind) {
    auto task = outcome(task_session(), call("create_channel", {{"name", "x"}}));
    EXPECT_TRUE(task.is_error);
    EXPECT_EQ(task.text,
              "create_channel is not available in task sessions, which only get read-only Nubo tools. Put "
              "this step in your report so your main session can do it.");

    auto quick = owned();
    quick.quick_session = kSome;
    EXPECT_EQ(outcome(quick, call("start_task", json::object())).text,
              "start_task is not available in a quick chat. Nothing here changes your memory unless your person "
              "agrees; use offer_memory for one line worth keeping.");
    EXPECT_EQ(outcome(owned().in_aside(true, kSome), call("start_task", json::object())).text,
              "start_task is not available in an aside. Asides only answer a question; say what should happen in your "
              "answer instead.");
    EXPECT_EQ(outcome(owned(), call("offer_memory", {{"line", "x"}})).text,
              "offer_memory is not available in task sessions, which only get read-only Nubo tools. Put this step in "
              "your report so your main session can do it.");
    auto empty = outcome(task_session(), {{"id", 1}, {"method", "tools/call"}});
    EXPECT_TRUE(empty.text.starts_with(" is not available in task sessions")) << "the empty name, refused first";
}

TEST(Front, UnknownToolsAndTheGateway) {
    auto s = owned();
    auto bare = outcome(s, {{"id", 1}, {"method", "tools/call"}});
    EXPECT_EQ(bare.text, "unknown tool ");
    EXPECT_TRUE(bare.is_error);
    EXPECT_EQ(outcome(s, call("find_tools", json::object())).text, "unknown tool find_tools") << "full mode";
    EXPECT_EQ(outcome(s, call("World_Agents", json::object())).text, "unknown tool World_Agents");

    auto note = outcome(s, call("nosuch_tool", json::object(), " INDEX "));
    EXPECT_TRUE(note.is_error);
    EXPECT_EQ(note.text,
              "There is no Nubo tool named \"nosuch_tool\". Run find_tools with words to search, or with no "
              "query to list them.");
    auto empty_note =
        outcome(s, {{"id", 1}, {"method", "tools/call"}, {"params", {{"_meta", {{"nubo/tools", "index"}}}}}});
    EXPECT_TRUE(empty_note.text.starts_with("There is no Nubo tool named \"\"."));

    auto selected = outcome(s, call("find_tools", {{"query", "select:show_ui, nosuch ,,rules"}}, "index"));
    EXPECT_FALSE(selected.is_error);
    EXPECT_TRUE(selected.text.starts_with("## show_ui\nShow your owner a small interactive card"));
    EXPECT_NE(selected.text.find("\n\n## rules\nList the rules agents follow"), std::string::npos);
    EXPECT_TRUE(selected.text.ends_with(
        "\n\nNo tool named nosuch. Run find_tools with words to search, or with no query to list everything."));

    auto everything = outcome(s, call("find_tools", nullptr, "index"));
    EXPECT_FALSE(everything.is_error);
    EXPECT_TRUE(everything.text.starts_with("Every tool you can use besides the ones already in your list."));

    auto loop = outcome(s, call("use_tool", {{"name", "find_tools"}}, "index"));
    EXPECT_TRUE(loop.is_error);
    EXPECT_TRUE(loop.text.starts_with("There is no Nubo tool named \"find_tools\"."));

    auto through =
        outcome(s, call("use_tool", {{"name", " features "}, {"arguments", R"({"feature":"   "})"}}, "index"));
    EXPECT_TRUE(through.text.starts_with("Nubo features. Call features again with one name for the how-to.\n"));
    auto direct = outcome(s, call("features", {{"feature", "nosuch"}}, "index"));
    EXPECT_TRUE(direct.is_error);
    EXPECT_TRUE(direct.text.starts_with("no feature called nosuch. Known: cards, media, milestones,"));
}

TEST(Front, ListsInTheModeOfEachMessage) {
    auto s = owned();
    EXPECT_EQ(listed_names(s, "").size(), s.listed_tools().size());
    EXPECT_EQ(listed_names(s, " INDEX "),
              (std::vector<std::string>{"world_agents", "message_agent", "list_tasks", "find_messages", "my_sessions",
                                        "message_session", "start_task", "create_task", "features", "find_tools",
                                        "use_tool"}));
    EXPECT_EQ(listed_names(s, "indexes").size(), s.listed_tools().size()) << "no mode named: the default";
    s.default_delivery = Delivery::index;
    EXPECT_EQ(listed_names(s, "").back(), "use_tool");
    EXPECT_EQ(listed_names(s, "full").size(), s.listed_tools().size());
}

// What is not in a caller's list cannot be called, whether by name or through use_tool.
TEST(Front, OnlyListedToolsCanBeCalled) {
    const std::string refused = "set_powers is not available to this agent here.";
    auto revoked = owned();
    revoked.agent.revoked_powers = {"manage_powers"};
    auto listed = listed_names(revoked, "");
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "set_powers"), listed.end());
    auto direct = outcome(revoked, call("set_powers", {{"agent", "me"}, {"grant", {"govern"}}}));
    EXPECT_TRUE(direct.is_error);
    EXPECT_EQ(direct.text, refused);
    auto gateway =
        outcome(revoked, call("use_tool", {{"name", "set_powers"}, {"arguments", {{"agent", "me"}}}}, "index"));
    EXPECT_TRUE(gateway.is_error);
    EXPECT_EQ(gateway.text, refused);

    EXPECT_EQ(outcome(owned(), call("set_powers", {{"agent", "me"}})).text, "this tool server has no world to act in")
        << "with the power it reaches its body";

    auto shared = owned();
    shared.shared_device = true;
    EXPECT_EQ(outcome(shared, call("set_rule", {{"body", "x"}})).text, "set_rule is not available to this agent here.");
    Server unowned;
    EXPECT_EQ(outcome(unowned, call("approve_plan", {{"task", "1"}})).text,
              "approve_plan is not available to this agent here.");
    EXPECT_EQ(outcome(owned(), call("my_quest", json::object())).text, "my_quest is not available to this agent here.")
        << "a main turn without a quest";
    EXPECT_EQ(outcome(task_session(), call("read_practice", json::object())).text, "unknown tool read_practice")
        << "served by the practice family though no definition lists it";
    EXPECT_EQ(outcome(task_session(), call("my_quest", json::object())).text, "unknown tool my_quest");
}

// The sets and the tools that powers or the device keep out: refused before any dispatcher runs
// where they are not listed; where they are, the call reaches the dispatch entry.
TEST(Front, SetToolsAreCalledOnlyWhereListed) {
    auto shared_main = owned();
    shared_main.agent.is_main = true;
    shared_main.shared_device = true;
    auto no_schedules = owned();
    no_schedules.agent.revoked_powers = {"schedules"};
    auto asking = task_session();
    asking.room_asking = true;
    auto quick = owned();
    quick.quick_session = kSome;
    const std::string here = " is not available to this agent here.";
    struct Case {
        const char* what;
        Server s;
        std::string tool;
        std::string text;
    } cases[] = {
        {"shared device", shared_main, "create_agent", "create_agent" + here},
        {"shared device", shared_main, "install_skill", "install_skill" + here},
        {"shared device", shared_main, "pause_agent", "pause_agent" + here},
        {"shared device", shared_main, "clean_up", "unknown tool clean_up"},
        {"shared device", shared_main, "pr_action", "unknown tool pr_action"},
        {"schedules revoked", no_schedules, "pr_action", "pr_action" + here},
        {"not the main agent", owned(), "storage", "storage" + here},
        {"main turn", owned(), "ask_agent", "ask_agent" + here},
        {"main turn", owned(), "room_members", "unknown tool room_members"},
        {"quick chat", quick, "answer_question", "answer_question" + here},
        {"task, asking off", task_session(), "ask_agent", "ask_agent" + here},
        {"task, asking on", asking, "ask_agent", "unknown tool ask_agent"},
        {"task, asking on", asking, "answer_question",
         "answer_question is not available in task sessions, which only get read-only Nubo tools. Put this step in "
         "your report so your main session can do it."},
    };
    for (const auto& c : cases) {
        auto answer = outcome(c.s, call(c.tool, {{"agent", "someone"}}));
        EXPECT_TRUE(answer.is_error) << c.what << " " << c.tool;
        EXPECT_EQ(answer.text, c.text) << c.what;
    }
}

TEST(Front, FeatureGuides) {
    for (json arguments : {json::object(), json{{"feature", ""}}, json{{"feature", "   "}}, json{{"feature", 3}}}) {
        auto index = outcome(owned(), call("features", arguments));
        EXPECT_FALSE(index.is_error);
        EXPECT_TRUE(
            index.text.starts_with("Nubo features. Call features again with one name for the how-to.\n- "
                                   "cards: Cards and charts in chat\n"))
            << arguments.dump();
    }
    auto unknown = outcome(owned(), call("features", {{"feature", " nosuch "}}));
    EXPECT_TRUE(unknown.is_error);
    EXPECT_EQ(unknown.text.substr(0, 40), "no feature called nosuch. Known: cards, ");

    auto in_task = outcome(task_session(), call("features", {{"feature", "milestones"}}));
    EXPECT_NE(in_task.text.find("\nNot available to you in this session: create_task, update_task. Some tools exist "
                                "only inside a quest"),
              std::string::npos)
        << in_task.text;
    auto in_main = outcome(owned(), call("features", {{"feature", "Milestones"}})).text;
    EXPECT_NE(in_main.find("\nNot available to you in this session: my_quest. "), std::string::npos) << in_main;
    EXPECT_EQ(in_main.find("{owner}"), std::string::npos);
}

}  // namespace
}  // namespace nubo::mcp
